// The Model Context Protocol SDK's own client against the built tool server:
//   node sdk_client.mjs AGENTPORT AGENTPORT_TEST_SERVER
// It starts each program through the SDK's standard-input transport, agrees a protocol version
// (the SDK's default, and an older listed one), lists tools and prompts, calls the test tools
// and reads a prompt. Every line the server writes must parse as a message.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LATEST_PROTOCOL_VERSION, McpError } from "@modelcontextprotocol/sdk/types.js";

const [agentport, testServer] = process.argv.slice(2);
if (!agentport || !testServer) {
  console.error("usage: node sdk_client.mjs AGENTPORT AGENTPORT_TEST_SERVER");
  process.exit(2);
}

// Fresh data folders, never the user's.
const root = fs.mkdtempSync(path.join(os.tmpdir(), "quillbrook-e2e-"));
process.on("exit", () => fs.rmSync(root, { recursive: true, force: true }));
const appName = "QuillbrookE2E";
const env = {
  PATH: process.env.PATH ?? "/usr/bin:/bin",
  HOME: path.join(root, "home"),
  APPDATA: path.join(root, "AppData", "Roaming"),
  LOCALAPPDATA: path.join(root, "AppData", "Local"),
  QUILLBROOK_APP_NAME: appName,
  TZ: "Europe/Berlin",
};
for (const key of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
  if (process.env[key]) env[key] = process.env[key];
}
for (const dir of [env.HOME, env.APPDATA, env.LOCALAPPDATA]) {
  fs.mkdirSync(dir, { recursive: true });
}

// The SDK's transport, with every message kept; askVersion replaces the version the client
// asks for at "initialize".
class Recorded {
  constructor(command, askVersion) {
    this.inner = new StdioClientTransport({ command, args: [], env, stderr: "pipe" });
    this.askVersion = askVersion;
    this.received = [];
    this.stderrText = "";
    this.inner.stderr.on("data", (chunk) => (this.stderrText += chunk.toString()));
  }
  async start() {
    this.inner.onmessage = (message) => {
      this.received.push(message);
      this.onmessage?.(message);
    };
    this.inner.onerror = (error) => this.onerror?.(error);
    this.inner.onclose = () => this.onclose?.();
    await this.inner.start();
  }
  async send(message, options) {
    if (this.askVersion && message.method === "initialize") {
      message = { ...message, params: { ...message.params, protocolVersion: this.askVersion } };
    }
    return this.inner.send(message, options);
  }
  async close() {
    await this.inner.close();
  }
  agreedVersion() {
    const reply = this.received.find((m) => m.id !== undefined && m.result?.serverInfo);
    return reply?.result.protocolVersion;
  }
}

async function connect(command, askVersion) {
  const transport = new Recorded(command, askVersion);
  const client = new Client({ name: "claude-ai", version: "0.14.1" });
  const errors = [];
  client.onerror = (error) => errors.push(error);
  await client.connect(transport);
  return { client, transport, errors };
}

async function expectMcpError(promise, code, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, `an McpError, not ${error}`);
    assert.equal(error.code, code);
    assert.ok(error.message.includes(message), error.message);
    return true;
  });
}

async function theProgramItself() {
  const { client, transport, errors } = await connect(agentport);
  assert.equal(transport.agreedVersion(), LATEST_PROTOCOL_VERSION);
  assert.equal(LATEST_PROTOCOL_VERSION, "2025-11-25");
  const info = client.getServerVersion();
  assert.equal(info.name, "quillbrook");
  assert.equal(info.title, "Quillbrook");
  assert.match(info.version, /^\d+\.\d+\.\d+/);
  assert.deepEqual(client.getServerCapabilities(), {
    tools: { listChanged: false },
    prompts: { listChanged: false },
  });
  assert.equal(typeof client.getInstructions(), "string");
  await client.ping();
  const tools = await client.listTools();
  assert.ok(Array.isArray(tools.tools));
  const prompts = await client.listPrompts();
  assert.ok(Array.isArray(prompts.prompts));
  await expectMcpError(client.callTool({ name: "no_such_tool" }), -32602, "Unknown tool: no_such_tool");
  await client.close();
  assert.deepEqual(errors, []);
}

async function theTestTools() {
  const { client, transport, errors } = await connect(testServer, "2025-03-26");
  assert.equal(transport.agreedVersion(), "2025-03-26");
  assert.equal(client.getInstructions(), "Instructions for the tests: caf\u00e9 \u2014 na\u00efve.");

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["echo", "noisy", "refuse", "break", "picture", "listing"],
  );
  const refuse = tools.find((t) => t.name === "refuse");
  assert.deepEqual(refuse.annotations, {
    title: "Refuse",
    readOnlyHint: false,
    destructiveHint: false,
    idempotentHint: false,
    openWorldHint: false,
  });
  assert.equal(tools[0].annotations.readOnlyHint, true);
  assert.deepEqual(tools[0].inputSchema, {
    type: "object",
    properties: { text: { type: "string" } },
  });

  const echoed = await client.callTool({ name: "echo", arguments: { text: "Gr\u00fc\u00dfe", n: 2 } });
  const expected = { args: { text: "Gr\u00fc\u00dfe", n: 2 }, note: "Gr\u00fc\u00dfe \u2713 \u{1F600}" };
  assert.equal(echoed.isError, false);
  assert.deepEqual(echoed.structuredContent, expected);
  assert.equal(echoed.content.length, 1);
  assert.deepEqual(JSON.parse(echoed.content[0].text), expected);

  // A tool that prints on standard output while it runs: the stream stays clean.
  const noisy = await client.callTool({ name: "noisy" });
  assert.equal(noisy.isError, false);
  await client.ping();

  const refused = await client.callTool({ name: "refuse", arguments: { date: "2025-03-04" } });
  assert.deepEqual(refused, {
    content: [{ type: "text", text: "There is no activity on 2025-03-04." }],
    isError: true,
  });
  const broken = await client.callTool({ name: "break" });
  assert.equal(broken.isError, true);
  assert.equal(broken.content[0].text, "Quillbrook couldn't do that: out_of_range: no such block");

  const picture = await client.callTool({ name: "picture" });
  assert.equal(picture.content.length, 2);
  assert.equal(picture.content[0].type, "image");
  assert.equal(picture.content[0].mimeType, "image/png");
  assert.equal(Buffer.from(picture.content[0].data, "base64").subarray(1, 4).toString(), "PNG");
  assert.deepEqual(picture.content[1], { type: "text", text: "One pixel at 09:05" });
  assert.equal(picture.structuredContent, undefined);

  const listing = await client.callTool({ name: "listing" });
  assert.deepEqual(listing.structuredContent, { result: [] });
  assert.equal(listing.content[0].text, "[]");

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts, [
    {
      name: "fill_in_day",
      title: "Fill in a day",
      description: "Propose time entries for one day.",
      arguments: [{ name: "date", description: "The day, as YYYY-MM-DD", required: true }],
    },
    { name: "plain", title: "Plain", description: "A prompt without arguments." },
  ]);
  const filled = await client.getPrompt({ name: "fill_in_day", arguments: { date: "2025-03-04" } });
  assert.deepEqual(filled, {
    description: "Propose time entries for one day.",
    messages: [
      { role: "user", content: { type: "text", text: "Reconstruct 2025-03-04 and propose its entries." } },
    ],
  });
  const plain = await client.getPrompt({ name: "plain" });
  assert.equal(plain.messages[0].content.text, "Braces stay: {kept}.");
  await expectMcpError(client.getPrompt({ name: "nope" }), -32602, "Unknown prompt: nope");
  await client.close();
  assert.deepEqual(errors, [], "every line the server wrote parsed as a message");
  for (const printed of ["printf text on standard output", "raw write to descriptor 1", "Warning: "]) {
    assert.ok(transport.stderrText.includes(printed), `${printed} on standard error`);
  }

  // Every run reached the call log, with the client and the outcome.
  const log = path.join(env.LOCALAPPDATA, appName, "state", "agentport", "activity.jsonl");
  const records = fs
    .readFileSync(log, "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line));
  assert.deepEqual(
    records.map((r) => [r.client, r.tool, r.ok]),
    [
      ["claude-ai 0.14.1", "echo", true],
      ["claude-ai 0.14.1", "noisy", true],
      ["claude-ai 0.14.1", "refuse", false],
      ["claude-ai 0.14.1", "break", false],
      ["claude-ai 0.14.1", "picture", true],
      ["claude-ai 0.14.1", "listing", true],
    ],
  );
  assert.deepEqual(records[0].args, { text: "Gr\u00fc\u00dfe", n: 2 });
  assert.match(records[0].at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
}

try {
  await theProgramItself();
  await theTestTools();
  console.log("the SDK client agrees with the tool server");
} catch (error) {
  console.error(error);
  process.exit(1);
}
