// The Model Context Protocol SDK's own client against the built tool server:
//   node sdk_client.mjs AGENTPORT AGENTPORT_TEST_SERVER AGENTPORT_PREPARE_DAY
// It starts each program through the SDK's standard-input transport, agrees a protocol version
// (the SDK's default, and an older listed one), lists tools and prompts, calls the test tools
// and reads a prompt; then it calls each AI tool of the real server on a data folder that
// AGENTPORT_PREPARE_DAY prepared, and checks what it parses, pictures included. Every line the
// server writes must parse as a message. Last, request lines with number ids that a double
// cannot hold are written to the server directly, as a client in another language may write
// them (the SDK's own ids are safe integers): each reply must be JSON to node's reader and carry
// the id as the request wrote it.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LATEST_PROTOCOL_VERSION, McpError } from "@modelcontextprotocol/sdk/types.js";

const [agentport, testServer, prepareDay] = process.argv.slice(2);
if (!agentport || !testServer || !prepareDay) {
  console.error("usage: node sdk_client.mjs AGENTPORT AGENTPORT_TEST_SERVER AGENTPORT_PREPARE_DAY");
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
for (const key of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"]) {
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
  // Arguments that are no object, an empty list too, are refused before any tool runs.
  for (const args of [[], [{}], "", false]) {
    await expectMcpError(
      client.callTool({ name: "get_inbox", arguments: args }),
      -32602,
      "Tool arguments must be an object",
    );
  }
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

// The size of a JPEG picture, from its frame header.
function jpegSize(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.readUInt16BE(0), 0xffd8, "a JPEG file");
  let at = 2;
  while (at + 9 < bytes.length) {
    assert.equal(bytes[at], 0xff, "a JPEG marker");
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc2) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + length;
  }
  throw new Error("no frame header in the JPEG file");
}

// The AI tools on a prepared data folder: a day of activity with screenshots and an inbox.
async function theAiTools() {
  const prepared = spawnSync(prepareDay, [], { env: { ...process.env, ...env }, encoding: "utf8" });
  assert.equal(prepared.status, 0, prepared.stderr);
  const day = prepared.stdout.trim();
  assert.match(day, /^\d{4}-\d\d-\d\d$/);

  const { client, errors } = await connect(agentport);
  assert.match(client.getInstructions(), /^Quillbrook records, on the user's own computer/);
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    [
      "find_backlog", "get_day", "get_block_screenshots", "get_screenshot", "get_setup",
      "get_inbox", "resolve_typed_answer", "save_entries", "post_drafts_and_questions",
      "mark_not_work",
    ],
  );
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    if (!result.isError && result.structuredContent) {
      assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
    }
    return result;
  };
  // The sentence of a refused call.
  const refusedText = async (name, args) => {
    const result = await call(name, args);
    assert.equal(result.isError, true, JSON.stringify(result));
    return result.content[0].text;
  };

  const backlog = (await call("find_backlog", { days_back: 3 })).structuredContent;
  assert.equal(backlog.days_back, 3);
  assert.deepEqual(backlog.days.map((d) => [d.date, d.status]), [[day, "needs entries"]]);
  assert.equal(backlog.summary, `1 day(s) need entries; oldest ${day}.`);

  const read = (await call("get_day", { date: day })).structuredContent;
  assert.equal(read.date, day);
  const drawing = read.blocks.find((b) => b.start === "09:00");
  assert.equal(drawing.kind, "active");
  assert.equal(drawing.status, "uncovered");
  assert.equal(drawing.app, "ACAD.EXE");
  assert.equal(drawing.screenshots, 5);
  assert.deepEqual(read.hours.entered, 0);
  assert.deepEqual(read.calendar, { connected: false, error: null, events: [] });
  assert.deepEqual(read.inbox.map((i) => i.id), ["d-plan", "d-typed", "q-mail"]);
  assert.match(read.screenshots, /^allowed: /);

  const sheet = await call("get_block_screenshots", { date: day, start: "09:00" });
  assert.equal(sheet.isError, false);
  assert.equal(sheet.content[0].type, "image");
  assert.equal(sheet.content[0].mimeType, "image/jpeg");
  assert.deepEqual(jpegSize(sheet.content[0].data), { width: 1568, height: 936 });
  assert.match(
    sheet.content[1].text,
    new RegExp(`^4 of 5 screenshots from the block at 09:00-\\d\\d:\\d\\d on ${day}, in time order: 09:01 sc_1; 09:15 sc_2; 09:45 sc_4; 09:58 sc_5\\.`),
  );

  const one = await call("get_screenshot", { date: day, screenshot_id: "sc_3", max_width: 640 });
  assert.deepEqual(jpegSize(one.content[0].data), { width: 640, height: 360 });
  assert.deepEqual(one.content[1], {
    type: "text",
    text: `Screenshot at 09:30 on ${day}: ACAD.EXE, 2107 Harbor Museum - Site plan.dwg`,
  });

  const setup = (await call("get_setup", {})).structuredContent;
  assert.deepEqual(setup.projects.map((p) => [p.number, p.client]), [["2107", "City"], ["2311", null]]);
  assert.equal(setup.can_save_entries, true);
  assert.equal(setup.daily_catch_up.running, false);

  const inbox = (await call("get_inbox", {})).structuredContent;
  assert.deepEqual(inbox.notes_waiting_for_you.map((n) => [n.date, n.id, n.typed_note]), [
    [day, "d-typed", "That was lunch, not work"],
  ]);
  assert.deepEqual(inbox.days.map((d) => [d.date, d.open.map((i) => i.id)]), [[day, ["d-plan", "q-mail"]]]);

  const posted = (await call("post_drafts_and_questions", {
    date: day,
    drafts: [{ start: "09:00", end: "10:00", project_number: "2107", note: "Site plan", why: "The drawing" }],
  })).structuredContent;
  assert.equal(posted.added.length, 1);
  assert.deepEqual(posted.refused, []);
  assert.equal(posted.next.endsWith("The user answers in Quillbrook's inbox."), true);

  const saved = (await call("save_entries", {
    date: day,
    entries: [{ start: "10:30", end: "11:00", non_project_category: "Marketing", note: "Budget" }],
  })).structuredContent;
  assert.deepEqual(saved.saved, [
    {
      start: "10:30", end: "11:00", hours: 0.5, project_number: null,
      non_project_category: "Marketing", phase: null, activity: null, note: "Budget",
    },
  ]);
  assert.equal(saved.day_hours_entered, 0.5);
  // The end of the day comes back as it was given; a slot saved already is not changed by a tool.
  const late = (await call("save_entries", {
    date: day,
    entries: [{ start: "23:30", end: "24:00", non_project_category: "Marketing", note: true }],
  })).structuredContent;
  assert.deepEqual([late.saved[0].end, late.saved[0].note], ["24:00", "true"]);
  assert.equal(
    await refusedText("save_entries", {
      date: day, entries: [{ start: "10:30", end: "11:00", project_number: "2107", note: "Budget" }],
    }),
    "Nothing was saved. 10:30-11:00 overlaps an entry already there (10:30-11:00). No tool changes a " +
      "saved entry: change the new one, or ask the user to change the saved one in Quillbrook.",
  );
  assert.equal(
    await refusedText("post_drafts_and_questions", {
      date: day,
      drafts: [
        { id: "d-x", start: "14:00", end: "14:30", project_number: "9999", note: "x" },
        { id: "d-y", start: "15:00", end: "15:30", project_number: "8888", note: "y" },
      ],
    }),
    "Nothing was posted: d-x: '9999' isn't one of the user's active projects; " +
      "d-y: '8888' isn't one of the user's active projects.",
  );

  // Refused and nothing stored: a row without its brackets, and a flag given as text.
  assert.equal(
    await refusedText("resolve_typed_answer", {
      date: day, item_id: "d-typed", entries: { start: "12:00", end: "12:30", project_number: "2311" },
    }),
    "Nothing changed. Give entries: a list of {start, end, project_number or non_project_category, phase, note}.",
  );
  assert.equal(
    await refusedText("resolve_typed_answer", { date: day, item_id: "d-typed", not_work: "false" }),
    "not_work must be true or false, not 'false'.",
  );
  assert.deepEqual(
    (await call("get_inbox", {})).structuredContent.notes_waiting_for_you.map((n) => n.id),
    ["d-typed"],
  );
  const typed = (await call("resolve_typed_answer", { date: day, item_id: " d-typed ", not_work: true }))
    .structuredContent;
  assert.deepEqual(typed, { date: day, item_id: "d-typed", not_work: true });

  const nothing = await call("mark_not_work", { date: day, start: "12:00", end: "12:30" });
  assert.deepEqual(nothing, {
    content: [{
      type: "text",
      text: "Nothing in 12:00-12:30 was left to settle: no uncovered activity lies wholly inside it.",
    }],
    isError: true,
  });
  const settled = (await call("mark_not_work", { date: day, start: "10:00", end: "10:30" })).structuredContent;
  assert.deepEqual(settled, { date: day, settled: ["10:00-10:30"], partly_inside: [] });

  const refused = await call("get_day", { date: "../../etc/passwd" });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, "date must be a date like 2026-10-05, not '../../etc/passwd'.");
  // Values are shown as they were sent, and a NUL cuts neither a time nor the sentence.
  assert.equal((await call("get_day", { date: true })).content[0].text,
    "date must be a date like 2026-10-05, not true.");
  assert.deepEqual(await call("mark_not_work", { date: day, start: "10:30\u0000", end: "11:00" }), {
    content: [{ type: "text", text: "'10:30\\x00' isn't a time like 09:30." }],
    isError: true,
  });
  assert.equal((await call("mark_not_work", { date: day, end: "11:00" })).content[0].text,
    "No start time was given; give one like 09:30.");
  const noShot = await call("get_screenshot", { date: day, screenshot_id: "sc_9" });
  assert.equal(
    noShot.content[0].text,
    `No screenshot 'sc_9' on ${day}. Use an id that get_block_screenshots listed.`,
  );

  await client.close();
  assert.deepEqual(errors, [], "every line the server wrote parsed as a message");

  const log = path.join(env.LOCALAPPDATA, appName, "state", "agentport", "activity.jsonl");
  const records = fs.readFileSync(log, "utf8").split("\n").filter((l) => l !== "").map((l) => JSON.parse(l));
  const postedOk = (r) => r.tool === "post_drafts_and_questions" && r.ok === true && r.client === "claude-ai 0.14.1";
  assert.ok(records.some(postedOk), "the post was logged as a success");
}

// Number ids beyond what a double holds, written as raw request lines.
async function requestIdsAsWritten() {
  const ids = ["1e400", "123456789012345678901234567890", "-0", "1.50"];
  const child = spawn(agentport, [], { env, stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk.toString()));
  const ended = new Promise((resolve) => child.on("close", resolve));
  for (const id of ids) {
    child.stdin.write(`{"jsonrpc": "2.0", "id": ${id}, "method": "ping"}\n`);
  }
  child.stdin.end();
  assert.equal(await ended, 0);
  const lines = out.split("\n").filter((line) => line !== "");
  assert.equal(lines.length, ids.length);
  ids.forEach((id, i) => {
    const reply = JSON.parse(lines[i]);
    assert.equal(reply.id, JSON.parse(id), lines[i]);
    assert.ok(lines[i].startsWith(`{"jsonrpc": "2.0", "id": ${id}, `), lines[i]);
  });
}

try {
  await theProgramItself();
  await theTestTools();
  await theAiTools();
  await requestIdsAsWritten();
  console.log("the SDK client agrees with the tool server");
} catch (error) {
  console.error(error);
  process.exit(1);
}
