// The file dialogs a person meets in the real program, in the interface's language: the one that asks
// where an export is saved, and the one of the import's file field. Under automation files go where
// the test says without a dialog, so the clicks are measured there and given again to a normal start
// of the program with real X input.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { launchProgram, missing, waitFor } from "./harness.mjs";
import { clickThrough, dialogOver, exportSteps, measureClicks, storeMeeting } from "./person.mjs";

function lacking() {
  const reason = missing();
  if (reason) return reason;
  const tools = ["xdotool", "xprop", "import", "compare"].filter(
    (tool) => !(process.env.PATH ?? "").split(":").some((folder) => folder && fs.existsSync(path.join(folder, tool))),
  );
  if (tools.length === 0) return false;
  const why = `cannot click as a person: no ${tools.join(", ")}`;
  if (process.env.DUVUZAV_REQUIRE_SERVICES === "1") throw new Error(why);
  return why;
}

const ID = "desktop-dialogs1";
// From the start to the export menu's Word file (saved without a question under automation), then to
// the import's file field.
const STEPS = [
  ...exportSteps(ID, "exp-doc"),
  ["import", "#list [data-import]"],
  ["choose", "dialog.import-modal .drop"],
];

const CASES = [
  { interface: "Thai", env: {}, save: "บันทึกไฟล์", open: "เลือกไฟล์" },
  // An English session: the page, not the toolkit, chooses these texts.
  { interface: "English", env: { LANG: "en_US.UTF-8" }, save: "Save file", open: "Choose a file" },
];

describe("file dialogs as a person meets them", { skip: lacking() }, () => {
  for (const c of CASES) {
    test(`with the ${c.interface} interface, the dialogs to save an export and to choose a file to import are titled "${c.save}" and "${c.open}"`, async () => {
      const name = `file-dialogs-${c.interface.toLowerCase()}`;
      const data = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-dialogs-data-"));
      let app;
      try {
        const measured = await measureClicks({
          name: `${name}-measure`,
          keep: data,
          steps: STEPS,
          env: c.env,
          prepare: (app) =>
            storeMeeting(app, { id: ID, title: "ประชุมทีม", summary: "- ตกลงแผนงาน", lines: [["ฉัน", "สวัสดีครับ"]] }),
        });
        app = await launchProgram({ name, data, env: c.env });

        // The display has no window manager to draw title bars: the titles, as X has them, go beside the
        // screenshots.
        const titles = [];
        const note = (what, dialog) => {
          titles.push(`${what}: ${dialog.title}`);
          fs.writeFileSync(path.join(app.artifactDir, "titles.txt"), titles.join("\n") + "\n");
        };
        const dialogClosed = (dialog) =>
          waitFor(async () => !(await app.visibleWindows()).includes(dialog.id), { what: `"${dialog.title}" to close` });
        await clickThrough(app, measured, ["meetings", "meeting", "export", "exp-doc"]);
        const save = await dialogOver(app, "the save dialog");
        await app.settled();
        await app.screenshotScreen("save-dialog");
        note("save-dialog", save);
        assert.equal(save.title, c.save);
        assert.ok(save.modal, "the save dialog is modal");
        await app.x("xdotool", "windowfocus", "--sync", save.id);
        await app.x("xdotool", "key", "--window", save.id, "Escape");
        await dialogClosed(save);

        await clickThrough(app, measured, ["import", "choose"]);
        const open = await dialogOver(app, "the file dialog of the import");
        await app.settled();
        await app.screenshotScreen("open-dialog");
        note("open-dialog", open);
        assert.equal(open.title, c.open);
        assert.ok(open.modal, "the file dialog is modal");
        await app.x("xdotool", "windowfocus", "--sync", open.id);
        await app.x("xdotool", "key", "--window", open.id, "Escape");
        await dialogClosed(open);
        assert.equal(app.child.exitCode, null, app.output());
      } finally {
        await app?.close();
        fs.rmSync(data, { recursive: true, force: true });
      }
    });
  }
});
