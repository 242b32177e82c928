// The generation tools: an image from a prompt with the user's connected provider, an image of
// the project edited through fal, and a short video clip through fal. Each reads its arguments,
// runs its operation in the imagegen room and answers the saved file as one text item of pretty
// JSON.
#include "core/json.hpp"
#include "imagegen/image_generation.hpp"
#include "tools/args.hpp"
#include "tools/content.hpp"
#include "tools/schema.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

namespace morvane::tools {

namespace {

// Shortens the handlers' return types. They have to be written out, since a lambda that is a
// coroutine can't have its return type deduced.
template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace

// Adds three entries, each followed at once by a line that marks the table's last entry. Keep
// these pairs together: an add placed between them would move the mark to the wrong tool.
void register_generation_tools(ToolTable& table) {
  // Only the prompt is required. The "1:1" stands both in the schema, which the agent reads, and
  // in the handler, which applies it, so change the two together.
  table.add(
      "generate_image",
      "Generate an image (illustration, hero art, product shot, texture) with the user's "
      "connected provider (Gemini/Nano Banana, OpenAI or fal) and save it under assets/. Use "
      "search_photos for real photography of real places and people; generate when you need "
      "something that doesn't exist. Describe subject, composition, lighting, palette (match the "
      "design's colors) and style. Costs money on the user's key, so generate only what the "
      "design uses.",
      object_schema(
          {{"prompt", text()},
           {"aspect_ratio",
            text().one_of({"1:1", "16:9", "4:3", "3:2", "9:16", "3:4", "2:3", "21:9"}).fallback("1:1")},
           {"provider", text().one_of({"gemini", "openai", "fal"})}},
          {"prompt"}),
      [](ToolContext& ctx, const Json& args) -> Task<Json> {
        // The arguments are read while this call is being set up, before the handler first
        // suspends. The awaitable is then moved into co_await because it can't be copied.
        auto making = imagegen::create_image(ctx.dir, text_arg(args, "prompt"),
                                             text_arg(args, "aspect_ratio", "1:1"),
                                             optional_text_arg(args, "provider"));
        co_return one_value(co_await std::move(making));
      });
  table.entries.back().independent = true;

  // Both arguments are required by the schema, and the handler accordingly names no fallback for
  // either.
  table.add(
      "edit_image",
      "Edit an image in the project (fal): remove its background, or upscale it 2×. Saves a new "
      "file under assets/ and returns its path.",
      object_schema({{"path", text().about("Project-relative image path")},
                     {"operation", text().one_of({"remove_background", "upscale"})}},
                    {"path", "operation"}),
      [](ToolContext& ctx, const Json& args) -> Task<Json> {
        // The path is passed on as the agent gave it, together with the project folder, so
        // resolving it is up to the operation.
        auto editing = imagegen::edit_image(ctx.dir, text_arg(args, "path"), text_arg(args, "operation"));
        co_return one_value(co_await std::move(editing));
      });
  table.entries.back().independent = true;

  // Built ahead of the add call because the schema below takes it by name. Its false fallback has
  // to agree with how the handler reads an absent `audio`.
  Arg audio = boolean();
  audio.fallback(false).about("Generate sound too (only for clips meant to be heard)");
  table.add(
      "generate_video",
      "Generate a short video clip with Seedance 2.0 (fal) for a looping hero background, a "
      "product moment or a shot in a video, saved under assets/. Pass `image` to animate a project "
      "image (a photo, a generated illustration, a screenshot) from that first frame. Expensive "
      "(about $1 for 5 seconds) and slow (1–3 minutes); use only when the brief asks for real "
      "footage, not for motion CSS can do.",
      object_schema(
          {{"prompt", text().about("The shot: subject, action, camera move, light and style")},
           {"image", text().about("Optional project-relative image to start from")},
           {"aspect_ratio", text().one_of({"16:9", "9:16", "1:1", "4:3", "3:4", "21:9"}).fallback("16:9")},
           {"duration", integer().between(4, 15).fallback(5)},
           {"audio", audio}},
          {"prompt"}),
      [](ToolContext& ctx, const Json& args) -> Task<Json> {
        // With only a prompt given, this asks for a 16:9 clip of 5 seconds with no starting image
        // and no sound, the same defaults the schema announces. The schema's range of 4 to 15 for
        // the duration isn't repeated here.
        auto making = imagegen::generate_video(
            ctx.dir, text_arg(args, "prompt"), text_arg(args, "aspect_ratio", "16:9"),
            optional_text_arg(args, "image"), count_arg(args, "duration", 5),
            false_unless_true_arg(args, "audio"));
        co_return one_value(co_await std::move(making));
      });
  // Applies to the video entry, the last one added.
  table.entries.back().independent = true;
}

}  // namespace morvane::tools
