// The file dialogs a person meets in the real program, in the interface's language: the one that asks
// where an export is saved, and the one of the import's file field. Under automation files go where
// the test says without a dialog, so the clicks are measured there and given again to a normal start
// of the program with real X input.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { launchProgram, waitFor } from "./harness.mjs";
import { clickThrough, dialogOver, exportSteps, keyTo, lacking, measureClicks, storeMeeting } from "./person.mjs";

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

describe("file dialogs as a person meets them", { skip: lacking(["xdotool", "xprop", "import", "compare"], "click") }, () => {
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
        // screenshots. Each dialog is looked at, then closed with Escape.
        const titles = [];
        const meet = async (name, what, title) => {
          const dialog = await dialogOver(app, what);
          await app.settled();
          await app.screenshotScreen(name);
          titles.push(`${name}: ${dialog.title}`);
          fs.writeFileSync(path.join(app.artifactDir, "titles.txt"), titles.join("\n") + "\n");
          assert.equal(dialog.title, title);
          assert.ok(dialog.modal, `${what} is modal`);
          await keyTo(app, dialog, "Escape");
          await waitFor(async () => !(await app.visibleWindows()).includes(dialog.id), { what: `${what} to close` });
          // The focus goes back to the main window, as a window manager gives it back when a dialog
          // closes (the test's display has none).
          await app.x("xdotool", "windowfocus", "--sync", await app.mainWindow());
        };
        await clickThrough(app, measured, ["meetings", "meeting", "export", "exp-doc"]);
        await meet("save-dialog", "the save dialog", c.save);
        await clickThrough(app, measured, ["import", "choose"]);
        await meet("open-dialog", "the file dialog of the import", c.open);
        assert.equal(app.child.exitCode, null, app.output());
      } finally {
        await app?.close();
        fs.rmSync(data, { recursive: true, force: true });
      }
    });
  }
});
