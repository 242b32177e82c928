// A loopback stand-in for the model service that the agent program talks to: a streamed request
// whose conversation holds no result of the tool call yet is answered by calling the tool named
// in TOOL_NAME with TOOL_INPUT; every other request gets a short text. Every request body is
// appended to the file REQUEST_LOG, one JSON line each. Writes "port <n>" to standard error.
import http from "node:http";
import fs from "node:fs";

const toolName = process.env.TOOL_NAME;
const toolInput = JSON.parse(process.env.TOOL_INPUT ?? "{}");
const log = process.env.REQUEST_LOG;

function hasResultOf(messages, ids) {
  return messages.some((m) => Array.isArray(m.content) &&
    m.content.some((b) => b.type === "tool_result" && ids.has(b.tool_use_id)));
}

let calls = 0;
const server = http.createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    if (log) fs.appendFileSync(log, JSON.stringify({ url: req.url, body }) + "\n");
    if (!req.url.startsWith("/v1/messages")) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end("{}");
      return;
    }
    if (req.url.startsWith("/v1/messages/count_tokens")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end('{"input_tokens":10}');
      return;
    }
    let parsed = {};
    try { parsed = JSON.parse(body); } catch {}
    const ids = new Set(Array.from({ length: calls }, (_, i) => "toolu_mcp_" + (i + 1)));
    const useTool = parsed.stream === true && (calls === 0 || !hasResultOf(parsed.messages ?? [], ids));
    const block = useTool
      ? { type: "tool_use", id: "toolu_mcp_" + ++calls, name: toolName, input: toolInput }
      : { type: "text", text: "done" };
    const stop = useTool ? "tool_use" : "end_turn";
    const message = { id: "msg_" + Date.now(), type: "message", role: "assistant", model: parsed.model,
                      content: [], stop_reason: null, usage: { input_tokens: 10, output_tokens: 1 } };
    if (!parsed.stream) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ ...message, content: [block], stop_reason: stop }));
      return;
    }
    res.writeHead(200, { "content-type": "text/event-stream" });
    const send = (ev, data) => res.write(`event: ${ev}\ndata: ${JSON.stringify(data)}\n\n`);
    send("message_start", { type: "message_start", message });
    if (useTool) {
      send("content_block_start", { type: "content_block_start", index: 0,
                                    content_block: { ...block, input: {} } });
      send("content_block_delta", { type: "content_block_delta", index: 0,
                                    delta: { type: "input_json_delta", partial_json: JSON.stringify(toolInput) } });
    } else {
      send("content_block_start", { type: "content_block_start", index: 0,
                                    content_block: { type: "text", text: "" } });
      send("content_block_delta", { type: "content_block_delta", index: 0,
                                    delta: { type: "text_delta", text: block.text } });
    }
    send("content_block_stop", { type: "content_block_stop", index: 0 });
    send("message_delta", { type: "message_delta", delta: { stop_reason: stop, stop_sequence: null },
                            usage: { output_tokens: 5 } });
    send("message_stop", { type: "message_stop" });
    res.end();
  });
});
server.listen(0, "127.0.0.1", () => console.error("port " + server.address().port));
