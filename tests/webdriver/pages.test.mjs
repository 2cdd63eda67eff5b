// The real program's two windows: their pages come from the embedded assets with their fonts, their
// calls reach the dispatcher, and nothing from outside the app runs in them.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, startProgram } from "./harness.mjs";

const skip = missing() ?? false;

describe("the program's pages", { skip }, () => {
  let app;
  before(async () => {
    app = await startProgram({ name: "pages" });
  });
  after(async () => {
    await app?.close();
  });

  test("each window is a window handle showing its own page of the app", async () => {
    for (const [label, page] of [["main", "duvuzav://app/index.html"], ["live", "duvuzav://app/live.html"]]) {
      await app.window(label);
      assert.equal(await app.run("return location.href"), page);
      await app.waitFor(async () => (await app.run("return document.readyState")) === "complete", {
        what: `${label}: the page loaded`,
      });
    }
  });

  test("both pages load in Thai with the embedded fonts", async () => {
    for (const label of ["main", "live"]) {
      await app.window(label);
      const page = await app.run(`
        await document.fonts.ready;
        return {
          lang: document.documentElement.lang,
          thaiText: /[\u0E01-\u0E5B]/.test(document.body.innerText),
          loaded: [...document.fonts].filter((face) => face.status === "loaded")
            .map((face) => ({ family: face.family.replace(/["']/g, ""), weight: face.weight, range: face.unicodeRange })),
          body: getComputedStyle(document.body).fontFamily,
        };`);
      assert.equal(page.lang, "th", label);
      assert.ok(page.thaiText, `${label}: no Thai text shown`);
      // The Thai half of the body face (its range holds the Thai letters) came from the app's files.
      assert.ok(
        page.loaded.some((face) => face.family === "IBM Plex Sans Thai" && /U\+0?E01-0?E5B/i.test(face.range)),
        `${label}: loaded faces ${JSON.stringify(page.loaded)}`,
      );
      assert.match(page.body, /^"?IBM Plex Sans Thai"?/, label);
    }
  });

  test("a page call reaches the dispatcher", async () => {
    for (const label of ["main", "live"]) {
      await app.window(label);
      assert.equal(await app.call("app_version"), "0.2.5", label);
      await assert.rejects(app.call("no_such_command"), /unknown command: no_such_command/, label);
    }
  });

  test("a script from outside the app is refused by the policy", async () => {
    // A loopback server stands for the outside: it must not even be asked.
    const asked = [];
    const server = http.createServer((request, response) => {
      asked.push(request.url);
      response.setHeader("content-type", "text/javascript");
      response.end("window.outsideRan = true;");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const outside = `http://127.0.0.1:${server.address().port}/outside.js`;
    try {
      await app.window("main");
      const refused = await app.run(
        `const outside = arguments[0];
        const refusals = [];
        document.addEventListener("securitypolicyviolation", (event) => refusals.push(event.blockedURI));
        const remote = document.createElement("script");
        remote.src = outside;
        const failed = new Promise((resolve) => { remote.onerror = () => resolve("error"); remote.onload = () => resolve("loaded"); });
        document.head.append(remote);
        const inline = document.createElement("script");
        inline.textContent = "window.inlineRan = true;";
        document.head.append(inline);
        const outcome = await failed;
        // The reports come as events after the refusal, later on a busy machine.
        for (let waited = 0; refusals.length < 2 && waited < 20000; waited += 50)
          await new Promise((resolve) => setTimeout(resolve, 50));
        return { outcome, refusals, outsideRan: window.outsideRan === true, inlineRan: window.inlineRan === true };`,
        outside,
      );
      assert.deepEqual(refused, { outcome: "error", refusals: [outside, "inline"], outsideRan: false, inlineRan: false });
      assert.deepEqual(asked, []);
    } finally {
      server.close();
    }
  });

  test("a file a page saves lands in the download folder under its base name", async () => {
    await app.window("main");
    await app.run(`const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob(["บันทึกการประชุม"], { type: "text/plain" }));
      link.download = "../../notes.txt";
      document.body.append(link);
      link.click();
      link.remove();`);
    const saved = path.join(app.folders.downloads, "notes.txt");
    await app.waitFor(() => fs.existsSync(saved) && fs.readFileSync(saved, "utf8") === "บันทึกการประชุม", {
      what: saved,
    });
    assert.deepEqual(fs.readdirSync(app.folders.downloads), ["notes.txt"]);
  });

  test("a screenshot of each window", async () => {
    await app.window("main");
    // The live window shows while a recording runs; the page's own command brings it up here.
    await app.call("show_live_window");
    for (const label of ["main", "live"]) {
      const file = await app.screenshot(label, label);
      const png = fs.readFileSync(file);
      assert.equal(png.subarray(1, 4).toString("latin1"), "PNG", file);
      assert.ok(png.length > 2000, `${file}: ${png.length} bytes`);
    }
  });
});
