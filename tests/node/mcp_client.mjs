// Connects the MCP SDK's client to an endpoint over streamable HTTP with a bearer token,
// initializes, pings, lists the tools, prompts and resources, and closes its session (DELETE).
// Arguments: the endpoint URL and the token. Prints one JSON line with what it saw; exits non-zero
// with the reason on standard error when a step fails.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "tarnwhistle-test-client", version: "1.0.0" });
const errors = [];
client.onerror = (e) => errors.push(String(e));
try {
  await client.connect(transport);
  const sessionId = transport.sessionId;
  const ping = await client.ping();
  const tools = await client.listTools();
  const prompts = await client.listPrompts();
  const resources = await client.listResources();
  await transport.terminateSession();
  const seen = {
    sessionId,
    sessionAfterClose: transport.sessionId ?? null,
    server: client.getServerVersion(),
    capabilities: client.getServerCapabilities(),
    protocolVersion: transport.protocolVersion ?? null,
    instructionsLength: (client.getInstructions() ?? "").length,
    ping,
    tools: tools.tools,
    prompts: prompts.prompts,
    resources: resources.resources,
    errors,
  };
  await client.close();
  console.log(JSON.stringify(seen));
} catch (e) {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
}
