// Drives one whole MCP workflow with the MCP SDK's client over streamable HTTP with a bearer
// token: initializes, lists the tools, prompts and resources, submits one file with
// tarnwhistle_process_files, polls tarnwhistle_list_files until the file is completed or failed,
// and reads the guide. Arguments: the endpoint URL, the token, the input path, the output
// directory, and optionally the file's output name (default "clip-mcp") and its `presets` as
// JSON text. Prints one JSON line with what it saw; exits non-zero with the reason on standard
// error when a step fails or the file is not done within two minutes.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, input, outputDirectory, outputName = "clip-mcp", presetsText] =
  process.argv.slice(2);
const file = {
  inputFileAbsolutePath: input,
  outputDirectoryAbsolutePath: outputDirectory,
  outputFileNameCustom: outputName,
};
if (presetsText !== undefined) file.presets = JSON.parse(presetsText);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "tarnwhistle-workflow-client", version: "1.0.0" });
const errors = [];
client.onerror = (e) => errors.push(String(e));
try {
  await client.connect(transport);
  const tools = await client.listTools();
  const prompts = await client.listPrompts();
  const resources = await client.listResources();
  const submitted = await client.callTool({
    name: "tarnwhistle_process_files",
    arguments: { files: [file] },
  });
  const id = submitted.structuredContent?.files?.[0]?.fileId;
  if (!id) throw new Error(`no file id: ${JSON.stringify(submitted)}`);
  const deadline = Date.now() + 120000;
  let polls = 0;
  let status;
  for (;;) {
    const listed = await client.callTool({ name: "tarnwhistle_list_files", arguments: { ids: [id] } });
    polls += 1;
    status = listed.structuredContent?.files?.[id];
    const type = status?.status?.type;
    if (type === "completed" || type === "error") break;
    if (Date.now() > deadline) throw new Error(`not done: ${JSON.stringify(listed)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const guide = await client.readResource({ uri: "tarnwhistle://guide" });
  await transport.terminateSession();
  await client.close();
  console.log(
    JSON.stringify({
      tools: tools.tools.map((t) => t.name),
      prompts: prompts.prompts.map((p) => p.name),
      resources: resources.resources.map((r) => r.uri),
      submitted,
      polls,
      file: status,
      guide: guide.contents,
      errors,
    }),
  );
} catch (e) {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
}
