// Drives the real program the way a person uses it: a private X display (Xvfb), the program started
// by WebKitGTK's own WebDriver with its automation switch, and the W3C WebDriver protocol spoken with
// fetch. Each program gets fresh folders (data, home, runtime, config), so tests never share state.
//
//   const app = await startProgram({ name: "pages" });
//   await app.window("live");                 // switch by window label ("main" or "live")
//   await app.click("#record");  await app.type("#title", "text");  await app.text(".status");
//   await app.run("return document.title");   // a script in the page (a returned promise is awaited)
//   await app.call("app_version");            // a command through the page's bridge
//   await app.waitFor(async () => ...);       // until a condition holds
//   await app.press("#btnRec");               // a click once the element takes clicks
//   await app.screenshot("main");             // a PNG of the window's page, kept as a test artifact
//   app.folders.downloads                     // where the files the pages save land
//   app.folders.prints                        // where what the pages print lands as PDF files
//   pdfText(file)                             // the text of a PDF file
//
// A program started without the driver (launchProgram) is used through real X input instead (the X
// tools work on a driven program's display too; `screen` sets the display's size):
//   await app.mainWindow();  await app.clickAt(x, y);  await app.settled();  await app.screenshotScreen("name");
//   await app.clickAt(...(await app.centre("#btnRec")))   // on a driven program: a person's click on an element
//   await app.windowsTitled("Duvuzav!")     // the X windows with that title (dialogs too), where they are
//   await app.tooltipShown()                // whether a tooltip of the program is on screen
//   await app.tooltipWidth()                // its width (tooltips of different texts differ), or null
//   await app.difference("page.png")        // how far the main window looks from a page screenshot
//   await app.close();                        // ends the program and everything it started
// launchProgram({ group: true }) starts it in a process group of its own, which `app.child.pid` names,
// so that a test can signal the whole group as a terminal or a logout does; with `nohup: true` it
// starts under nohup, with the terminal's hang-up ignored; with `dataFolder` it runs on that data
// folder as it is, which outlives it.
//   app.processes()                          // the program and every process it started, by pid
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// No single request takes this long unless the program hangs (a script in the page may run for up to
// two minutes).
const REQUEST_TIMEOUT = 180000;
const here = path.dirname(new URL(import.meta.url).pathname);

export const executable = process.env.DUVUZAV_EXECUTABLE ?? path.resolve(here, "../../build/duvuzav");
// Test artifacts (screenshots, the program's output) stay in the build folder after the run.
export const artifacts = process.env.DUVUZAV_ARTIFACTS ?? path.resolve(path.dirname(executable), "test-artifacts");

const required = process.env.DUVUZAV_REQUIRE_SERVICES === "1";

function found(program) {
  return (process.env.PATH ?? "").split(":").some((folder) => folder && fs.existsSync(path.join(folder, program)));
}

// Why the real program cannot be driven here, or null. Under `scripts/dev test` a missing piece is a
// failure, not a reason to skip.
export function missing() {
  const lacking = [];
  if (!found("Xvfb")) lacking.push("Xvfb");
  if (!found("WebKitWebDriver")) lacking.push("WebKitWebDriver (package webkitgtk-webdriver)");
  if (!fs.existsSync(executable)) lacking.push(executable);
  if (lacking.length === 0) return null;
  const reason = `cannot drive the program: no ${lacking.join(", ")}`;
  if (required) throw new Error(reason);
  return reason;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a state may take to come. Generous: a loaded machine of two cores, with other tests beside
// this one, takes many times as long as a quiet one; a test that passes never waits for the bound.
export const PATIENCE = 180_000;

// Polls `condition` (sync or async) until it returns a truthy value, which is returned.
export async function waitFor(condition, { timeout = PATIENCE, interval = 100, what = "the condition" } = {}) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= until) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A private X display of `screen` pixels: Xvfb picks a free number and writes it to descriptor 3 once
// it serves.
async function startDisplay(log, screen) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", log, log, "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), PATIENCE);
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended with ${code}`));
    });
  });
  return { process: xvfb, display: `:${number}` };
}

// Processes whose environment names `marker` (the program and every process it started).
function processesWith(marker) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(marker)) pids.push(Number(entry));
    } catch {
      // gone already, or not ours to read
    }
  }
  return pids;
}

function ended(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

async function stop(child, timeout = 15000) {
  if (!child || ended(child)) return;
  const done = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  if (await Promise.race([done.then(() => true), sleep(timeout).then(() => false)])) return;
  child.kill("SIGKILL");
  await done;
}

class WebDriverError extends Error {}

class Program {
  constructor(fields) {
    Object.assign(this, fields);
    this.handles = new Map(); // window label → WebDriver window handle
    this.current = null;
  }

  // --- the protocol ---------------------------------------------------------------------------------

  async request(method, route, body) {
    const response = await fetch(`${this.driverUrl}${route}`, {
      method,
      signal: AbortSignal.timeout(REQUEST_TIMEOUT),
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      const { error, message } = answer.value ?? {};
      throw new WebDriverError(`${method} ${route}: ${error}: ${message}`);
    }
    return answer.value;
  }

  session(method, route, body) {
    return this.request(method, `/session/${this.sessionId}${route}`, body);
  }

  // --- windows --------------------------------------------------------------------------------------

  // Switches to the window with this label ("main" or "live"), told apart by the page it shows.
  async window(label) {
    if (!this.handles.has(label)) {
      await waitFor(
        async () => {
          for (const handle of await this.session("GET", "/window/handles")) {
            if ([...this.handles.values()].includes(handle)) continue;
            await this.session("POST", "/window", { handle });
            const page = await this.run("return location.pathname");
            const known = { "/index.html": "main", "/live.html": "live" }[page];
            if (known) this.handles.set(known, handle);
          }
          return this.handles.has(label);
        },
        { what: `the window "${label}"` },
      );
    }
    const handle = this.handles.get(label);
    await this.session("POST", "/window", { handle });
    this.current = label;
  }

  // A PNG of the current (or named) window's page, written to the artifact folder; its path.
  async screenshot(name, label) {
    if (label) await this.window(label);
    const data = await this.session("GET", "/screenshot");
    fs.mkdirSync(this.artifactDir, { recursive: true });
    const file = path.join(this.artifactDir, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(data, "base64"));
    return file;
  }

  // --- the page -------------------------------------------------------------------------------------

  // Runs a function body in the page with `args` as arguments[0..]; a returned promise is awaited and
  // its rejection thrown here.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (async function () { ${body} }).apply(null, args))
        .then((value) => done({ value: value === undefined ? null : value }),
              (error) => done({ error: String(error && error.message !== undefined ? error.message : error) }));`;
    const answer = await this.session("POST", "/execute/async", { script, args });
    if (answer && typeof answer === "object" && "error" in answer) throw new Error(answer.error);
    return answer?.value;
  }

  // Calls a command through the page's bridge, as the page would.
  call(name, args = {}) {
    return this.run("return window.__DUVUZAV__.invoke(arguments[0], arguments[1]);", name, args);
  }

  async find(selector) {
    const element = await waitFor(
      async () => {
        try {
          return await this.session("POST", "/element", { using: "css selector", value: selector });
        } catch (error) {
          if (error instanceof WebDriverError && error.message.includes("no such element")) return null;
          throw error;
        }
      },
      { what: `an element "${selector}"` },
    );
    return element[ELEMENT];
  }

  async click(selector) {
    await this.session("POST", `/element/${await this.find(selector)}/click`, {});
  }

  // A click once the element takes clicks (a view that was just shown may still be fading in).
  press(selector) {
    return this.waitFor(
      async () => {
        try {
          await this.click(selector);
          return true;
        } catch (error) {
          if (/not interactable|stale element/.test(error.message)) return false;
          throw error;
        }
      },
      { what: `a click on ${selector}` },
    );
  }

  // Types into the element; one that a redraw of the page replaced between finding it and typing (no
  // key reached it then) is found again, as a person types into the field that is there now.
  async type(selector, text) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.session("POST", `/element/${await this.find(selector)}/value`, { text });
      } catch (error) {
        if (attempt === 3 || !/stale element/.test(error.message)) throw error;
      }
    }
  }

  async text(selector) {
    return this.session("GET", `/element/${await this.find(selector)}/text`);
  }

  waitFor(condition, options) {
    return waitFor(condition, options);
  }

  // The program's own output so far (its log lines, the driver's).
  output() {
    return fs.readFileSync(this.logFile, "utf8");
  }

  // The program and every process it started (its windows' web processes among them).
  processes() {
    return processesWith(this.marker);
  }

  // --- real X input on the program's display (driven or not) ------------------------------------------

  // Runs an X tool on the program's display; its standard output.
  async x(tool, ...args) {
    return new Promise((resolve, reject) => {
      execFile(tool, args, { env: { ...process.env, DISPLAY: this.environment.DISPLAY }, encoding: "buffer", maxBuffer: 64 << 20 },
        (error, stdout, stderr) => (error ? reject(new Error(`${tool} ${args.join(" ")}: ${error.message} ${stderr}`)) : resolve(stdout)));
    });
  }

  // The X ids of the program's visible windows whose title matches `name` (the display is the
  // program's own, so a driven program, whose process the driver started, is found by name alone).
  async visibleWindows(name = ".*") {
    const owner = this.child ? ["--pid", String(this.child.pid)] : [];
    const ids = String(await this.x("xdotool", "search", "--all", "--onlyvisible", ...owner, "--name", name).catch(() => ""));
    return ids.trim().split("\n").filter(Boolean);
  }

  // The program's visible X windows with this exact title, dialogs included: each with its place on
  // the screen, the window it stays over (WM_TRANSIENT_FOR), if any, and whether it is modal.
  async windowsTitled(title) {
    const literal = title.replace(/[.*+?^$()|[\]\\{}]/g, "\\$&");
    const found = [];
    for (const id of await this.visibleWindows(`^${literal}$`)) {
      try {
        const shell = String(await this.x("xdotool", "getwindowgeometry", "--shell", id));
        const value = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, "m").exec(shell)?.[1]);
        const properties = String(await this.x("xprop", "-id", id, "WM_TRANSIENT_FOR", "_NET_WM_STATE"));
        const over = /WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(properties)?.[1];
        found.push({
          id,
          x: value("X"),
          y: value("Y"),
          width: value("WIDTH"),
          height: value("HEIGHT"),
          over: over ? String(Number(over)) : null,
          modal: /_NET_WM_STATE_MODAL/.test(properties),
        });
      } catch {
        // gone meanwhile
      }
    }
    return found;
  }

  // The X window id of the program's visible main window, once it shows.
  async mainWindow() {
    return waitFor(async () => (await this.windowsTitled("Duvuzav!")).find((window) => !window.over)?.id ?? null, {
      what: "the program's main window",
    });
  }

  // Whether a tooltip window of the program is on screen.
  async tooltipShown() {
    return (await this.tooltipWidth()) !== null;
  }

  // The width of the program's tooltip on screen (which tells tooltips of different texts apart), or
  // null when none shows.
  async tooltipWidth() {
    for (const id of await this.visibleWindows()) {
      const type = String(await this.x("xprop", "-id", id, "_NET_WM_WINDOW_TYPE").catch(() => ""));
      if (!type.includes("_NET_WM_WINDOW_TYPE_TOOLTIP")) continue;
      const shell = String(await this.x("xdotool", "getwindowgeometry", "--shell", id).catch(() => ""));
      const width = /^WIDTH=(\d+)$/m.exec(shell);
      if (width) return Number(width[1]);
    }
    return null;
  }

  // The centre of a shown element of the current window's page, in its pixels (a driven program), once
  // there is one.
  centre(selector) {
    return this.waitFor(
      () =>
        this.run(
          `const element = document.querySelector(arguments[0]);
           if (!element || !element.checkVisibility()) return null;
           const box = element.getBoundingClientRect();
           return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];`,
          selector,
        ),
      { what: selector },
    );
  }

  // A click of the first button at (x, y) of the main window (its page's own pixels), as a person's
  // pointer gives it.
  async clickAt(x, y) {
    const window = await this.mainWindow();
    await this.x("xdotool", "mousemove", "--window", window, "--sync", String(Math.round(x)), String(Math.round(y)));
    await this.x("xdotool", "click", "1");
  }

  // Waits until the screen stays the same for a moment (a view shown, its fade over); false when it
  // kept changing for `timeout` ms.
  async settled({ timeout = 15000, quiet = 400 } = {}) {
    const until = Date.now() + timeout;
    let last = null;
    while (Date.now() < until) {
      const now = (await this.x("import", "-window", "root", "-depth", "8", "rgb:-")).toString("base64");
      if (now === last) return true;
      last = now;
      await sleep(quiet);
    }
    return false;
  }

  // How far the main window's picture is from a PNG of the same size, such as a page screenshot of
  // another run (root mean square error: 0 the same, 1 as far apart as can be); Infinity when the
  // sizes differ.
  async difference(reference) {
    const window = await this.mainWindow();
    fs.mkdirSync(this.artifactDir, { recursive: true });
    const picture = path.join(this.artifactDir, "window-now.png");
    await this.x("import", "-window", window, picture);
    try {
      await this.x("compare", "-metric", "RMSE", reference, picture, "null:");
      return 0;
    } catch (error) {
      // compare ends with 1 when the pictures differ, and says by how much as "(0.0123)".
      const found = /\(([0-9.e+-]+)\)/.exec(error.message);
      return found ? Number(found[1]) : Infinity;
    }
  }

  // A PNG of the whole screen (the program's windows and any dialog), kept as a test artifact.
  async screenshotScreen(name) {
    fs.mkdirSync(this.artifactDir, { recursive: true });
    const file = path.join(this.artifactDir, `${name}.png`);
    await this.x("import", "-window", "root", file);
    return file;
  }

  // --- the end --------------------------------------------------------------------------------------

  // Ends the session, the driver, the program and every process it started, and the display; throws
  // when a process outlived them all.
  async close() {
    if (this.closed) return;
    this.closed = true;
    if (this.sessionId) {
      try {
        await this.request("DELETE", `/session/${this.sessionId}`);
      } catch {
        // the program may be gone already
      }
    }
    await stop(this.driver);
    await stop(this.child);
    let leftover = [];
    try {
      await waitFor(() => (leftover = processesWith(this.marker)).length === 0, { timeout: 60000, what: "the program to end" });
    } catch {
      for (const pid of leftover) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // ended meanwhile
        }
      }
    }
    await stop(this.display);
    fs.closeSync(this.log);
    fs.rmSync(this.root, { recursive: true, force: true });
    if (leftover.length > 0) throw new Error(`processes outlived the program: ${leftover.join(", ")}`);
  }
}

// Fresh folders, a private display and the program's environment; `env` adds to or overrides it.
// `data`: a folder whose contents the data folder starts with (another program's data, say).
// `dataFolder`: a folder used as the data folder itself, kept after the program (for a test that
// starts the program again on what the last one left); it holds the models it needs.
// `screen`: the display's size ("1280x720").
async function prepare(name, env, data, screen = "1280x800", dataFolder) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-webdriver-"));
  const folders = {};
  for (const folder of ["data", "home", "runtime", "config", "downloads", "prints"]) {
    folders[folder] = folder === "data" && dataFolder ? dataFolder : path.join(root, folder);
    fs.mkdirSync(folders[folder], { mode: 0o700, recursive: true });
  }
  // Nothing leaves the machine: the voice-activity model is there already, and the update feed and
  // the cloud point at a closed port.
  if (!dataFolder) {
    fs.mkdirSync(path.join(folders.data, "models"));
    fs.writeFileSync(path.join(folders.data, "models", "ggml-silero-v5.1.2.bin"), "placeholder");
  }
  if (data) fs.cpSync(data, folders.data, { recursive: true });

  const artifactDir = path.join(artifacts, name);
  fs.mkdirSync(artifactDir, { recursive: true });
  const logFile = path.join(artifactDir, "output.txt");
  const log = fs.openSync(logFile, "w");
  const program = new Program({ root, folders, artifactDir, logFile, log, marker: `DUVUZAV_DATA=${folders.data}` });
  try {
    const { process: xvfb, display } = await startDisplay(log, screen);
    program.display = xvfb;
    program.environment = {
      ...process.env,
      DISPLAY: display,
      DUVUZAV_DATA: folders.data,
      HOME: folders.home,
      XDG_RUNTIME_DIR: folders.runtime,
      XDG_CONFIG_HOME: folders.config,
      XDG_DATA_HOME: path.join(folders.home, ".local", "share"),
      XDG_CACHE_HOME: path.join(folders.home, ".cache"),
      DUVUZAV_UPDATE_FEED: "http://127.0.0.1:9/feed",
      DUVUZAV_CLOUD_URL: "http://127.0.0.1:9",
      // A Thai user's session: the pages choose their language from it.
      LANG: "th_TH.UTF-8",
      // WebDriver's keys are synthesized and go through the input method; under a Thai locale GTK picks
      // its Thai input method, which turns synthesized Latin keys into other letters. A person's real
      // keys are not affected, so the tests type through the plain one.
      GTK_IM_MODULE: "gtk-im-context-simple",
      // Files the pages save land here without a question (only under automation).
      DUVUZAV_DOWNLOADS: folders.downloads,
      // What the pages print becomes a PDF file here, without the print dialog's question.
      DUVUZAV_PRINTS: folders.prints,
      NO_AT_BRIDGE: "1",
      ...env,
    };
    for (const name of ["DBUS_SESSION_BUS_ADDRESS", "LC_ALL", "LC_MESSAGES", "LANGUAGE"])
      if (!(name in env)) delete program.environment[name];
    return program;
  } catch (error) {
    await program.close().catch(() => {});
    throw error;
  }
}

// Starts the program under a WebDriver session, as WebKitWebDriver starts a browser. `args` are the
// program's arguments (the automation switch by default).
export async function startProgram({ name, args = ["--automation"], env = {}, screen }) {
  const program = await prepare(name, env, undefined, screen);
  try {
    const port = await freePort();
    program.driverUrl = `http://127.0.0.1:${port}`;
    program.driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: program.environment,
      stdio: ["ignore", program.log, program.log],
    });
    await waitFor(
      async () => {
        if (ended(program.driver)) throw new Error(`WebKitWebDriver ended: ${program.output()}`);
        return (await program.request("GET", "/status")).ready;
      },
      { what: "WebKitWebDriver" },
    );
    const created = await program.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: executable, args } } },
    });
    program.sessionId = created.sessionId;
    await program.session("POST", "/timeouts", { script: 120000, implicit: 0 });
    return program;
  } catch (error) {
    await program.close().catch(() => {});
    throw error;
  }
}

// Starts the program itself, without a driver (`program.child`); nothing of the protocol is there.
export async function launchProgram({ name, args = [], env = {}, data, dataFolder, screen, group = false, nohup = false }) {
  const program = await prepare(name, env, data, screen, dataFolder);
  const [command, ...rest] = nohup ? ["nohup", executable, ...args] : [executable, ...args];
  program.child = spawn(command, rest, {
    env: program.environment,
    stdio: ["ignore", program.log, program.log],
    detached: group,
  });
  return program;
}

// Whether something accepts connections on the loopback port.
export function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// The text of a PDF file (pdftotext from poppler-utils).
export function pdfText(file) {
  return execFileSync("pdftotext", ["-enc", "UTF-8", file, "-"], { encoding: "utf8" });
}

export { freePort, sleep };

// Writes 16 kHz mono s16le samples into a microphone's pipe at the pace they would be spoken.
export async function speakInto(microphone, pcm) {
  const CHUNK = 3200 * 2; // 0.2 s
  const fifo = await fs.promises.open(microphone, "w");
  try {
    const start = Date.now();
    for (let offset = 0; offset < pcm.length; offset += CHUNK) {
      await fifo.write(pcm.subarray(offset, offset + CHUNK));
      const due = start + ((offset + CHUNK) / 32000) * 1000;
      await sleep(Math.max(0, due - Date.now()));
    }
  } finally {
    await fifo.close();
  }
}
