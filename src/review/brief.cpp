// The brief and the direction the art director judges a design against.
#include "agent/agent_table.hpp"
#include "context/directions.hpp"
#include "core/json.hpp"
#include "projects/chat_log.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "review/art_director.hpp"

namespace morvane::review {

// Holds pointers into `records` rather than copies, so nothing may change the records before the
// result is built. Record order decides the roles: the front text is the brief, the back one the
// latest request.
std::string brief_from_records(const std::vector<Json>& records) {
  std::vector<const std::string*> texts;
  for (const Json& r : records) {
    if (!r.is_object() || json::text_member(r, "type") != "morvane_user") continue;
    auto text = r.find("text");
    if (text == r.end() || !text->is_string()) continue;
    const std::string& t = text->get_ref<const std::string&>();
    // The program's own messages to the agent are not the client's words.
    if (agent::is_automatic_text(t)) continue;
    texts.push_back(&t);
  }
  if (texts.empty()) return "(no brief)";
  // Compared by content, so a single message, or a last one that repeats the first, comes back
  // without labels. Texts in between are dropped: A, B, C yields A and C, while A, B, A yields
  // just A.
  if (*texts.front() == *texts.back()) return *texts.front();
  return "Original brief: " + *texts.front() + "\n\nLatest request: " + *texts.back();
}

std::string review_brief(const agent::AgentServices& services, const std::string& project_id) {
  if (!services.projects) return "(no brief)";
  return brief_from_records(projects::read_chat_log(*services.projects, project_id));
}

std::string review_direction(const agent::AgentServices& services, const projects::Project& project) {
  if (project.design_system && services.projects) {
    // An id that finds no project falls through to the codebase test below.
    if (auto system = services.projects->find_project(*project.design_system)) {
      return "The design follows the \"" + system->name +
             "\" design system; judge it within that system's look.";
    }
  }
  if (!project.codebase) return context::write_art_direction(project.id, {});
  return "The design is based on an existing codebase and should look like that product.";
}

}  // namespace morvane::review
