// A minimal stdio tool server written on the MCP library's own server classes: one tool, nothing
// else. The benchmarks measure it beside `morvane --mcp` in the same run.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const server = new McpServer({ name: "reference", version: "1.0.0" });
server.tool("echo", "Answers its text", async () => ({ content: [{ type: "text", text: "ok" }] }));
await server.connect(new StdioServerTransport());
