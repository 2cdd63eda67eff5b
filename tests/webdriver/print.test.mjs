// Printing a meeting to PDF in the real program, as a person does it. A page under automation cannot
// print (WebKit returns from print() at once there), so a first run under WebDriver stores the meeting
// and measures where the person's clicks go; a second, normal start of the program on the same data,
// window size and display is then clicked with real X input, and prints to a file (DUVUZAV_PRINTS), or
// shows the print dialog that a person answers.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { launchProgram, pdfText, waitFor } from "./harness.mjs";
import { clickThrough, dialogOver, exportSteps, keyTo, lacking, measureClicks, storeMeeting } from "./person.mjs";

const ID = "desktop-print1";
const TITLE = "แผนงบประมาณไตรมาสสาม";
// A heading is bold: marks over a tall letter there too. A code span holds Thai as well.
const SUMMARY =
  "## ภาพรวม\n- ฝ่ายขายขอเพิ่มงบโฆษณา\n\n## ฝั่งการตลาด\n- ปั้นแคมเปญปีใหม่ ใช้ชื่อไฟล์ `แผนปีใหม่ฉบับที่สอง.xlsx`\n\n## งานที่ต้องทำ\n- [ ] **ฉัน**: ส่งแผนภายในวันศุกร์";
const LINES = [
  ["ฉัน", "สวัสดีครับ วันนี้คุยเรื่องงบประมาณไตรมาสสาม"],
  ["ผู้เข้าประชุม", "ฝ่ายขายขอเพิ่มงบโฆษณาอีกสองแสน"],
  ["ฉัน", "ตกลง ส่งแผนภายในวันศุกร์"],
  // Marks of every kind: a tone mark alone, over an upper vowel, over sara am; marks over a tall
  // letter; a lower vowel under a letter with a descender.
  ["ผู้เข้าประชุม", "เรื่องด่วน ทำหน้าปกใหม่ ปั้นแบบให้ญี่ปุ่นดูก่อนค่ำนี้ ปี่พาทย์ในกฎบัตร บุญคุณ"],
];

const STEPS = exportSteps(ID, "exp-pdf");

// Under automation: stores the meeting and measures the clicks to the print.
function measure(keep, { name = "print-measure", title = TITLE } = {}) {
  return measureClicks({
    name,
    keep,
    steps: STEPS,
    prepare: (app) => storeMeeting(app, { id: ID, title, summary: SUMMARY, lines: LINES }),
  });
}

// The fonts of a PDF as pdffonts lists them: name and type.
function pdfFonts(file) {
  const lines = execFileSync("pdffonts", [file], { encoding: "utf8" }).split("\n").slice(2).filter(Boolean);
  return lines.map((line) => {
    const [name, ...rest] = line.split(/\s+/);
    return { name, type: rest.join(" ").match(/^(Type 3|CID TrueType|TrueType|Type 1C?|CID Type 0C?|Type 1|Type 0)/)?.[0] };
  });
}

// The text as a PDF reader gives it back from a page that may wrap it: each space may be a line
// break, and so may the place between two letters (Thai wraps between words without spaces), but
// never the place before a mark, and no other white space comes in.
function asWrapped(words) {
  const characters = [...words];
  const pattern = characters.map((character, at) => {
    if (character === " ") return "[ \\n]";
    const escaped = character.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const next = characters[at + 1];
    return next === undefined || next === " " || /\p{M}/u.test(next) ? escaped : `${escaped}\\n?`;
  });
  return new RegExp(pattern.join(""), "u");
}

describe("printing as a person does", { skip: lacking(["xdotool", "pdftotext", "pdffonts", "import"], "print") }, () => {
  test("a meeting printed to PDF holds its Thai title, summary and lines, and nothing of the window around it", async () => {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-print-data-"));
    let app;
    try {
      const { points, pictures } = await measure(data);
      // A person's start: no automation, the same data.
      app = await launchProgram({ name: "print", data });
      await app.mainWindow();
      await clickThrough(app, { points, pictures });
      const printed = (name) => {
        const file = path.join(app.folders.prints, name);
        return waitFor(() => fs.existsSync(file) && fs.readFileSync(file).subarray(-8).includes("%%EOF") && file, {
          what: file,
        });
      };
      const file = await printed("print-1.pdf");
      await app.settled();
      await app.screenshotScreen("after-print");

      // The printed file and its text stay with the test's artifacts.
      fs.copyFileSync(file, path.join(app.artifactDir, "print-1.pdf"));
      const text = pdfText(file);
      fs.writeFileSync(path.join(app.artifactDir, "print-1.txt"), text);
      // The PDF's text is the text as written, every Thai mark in its place and no space inside a
      // word (as a search or a copy in a PDF reader finds it). Only where the page wraps a line may
      // a line break stand: for a space, or between two letters with their marks.
      assert.ok(text.includes(TITLE), `the PDF holds the title:\n${text}`);
      const expected = ["ฝ่ายขายขอเพิ่มงบโฆษณา", "ฝั่งการตลาด", "ปั้นแคมเปญปีใหม่", "แผนปีใหม่ฉบับที่สอง.xlsx", "งานที่ต้องทำ", "ส่งแผนภายในวันศุกร์"];
      for (const words of [...expected, ...LINES.flat(), "บันทึกโดย Duvuzav!"])
        assert.match(text, asWrapped(words), `the PDF holds "${words}" as written:\n${text}`);
      // Set in the print fonts as TrueType with their character maps, not drawn as Type 3 shapes.
      const fonts = pdfFonts(file);
      assert.ok(fonts.some((font) => font.name.includes("DuvuzavPrintThai")), JSON.stringify(fonts));
      assert.deepEqual(fonts.filter((font) => font.type !== "CID TrueType"), [], "every font embedded as TrueType");
      // The print frame's document alone, not the window's page around it.
      assert.ok(!text.replace(/\s/g, "").includes("รายการประชุม"), `the PDF holds the window's navigation:\n${text}`);
      assert.deepEqual(fs.readdirSync(app.folders.prints), ["print-1.pdf"], "one print, one file");
      assert.match(app.output(), /\[webview\] printed to .*print-1\.pdf/);

      // Printed again, the meeting goes to the next file and the first stays as it was.
      const first = fs.readFileSync(file);
      await clickThrough(app, { points, pictures }, ["export", "exp-pdf"]);
      assert.ok(pdfText(await printed("print-2.pdf")).includes(TITLE));
      assert.deepEqual(fs.readFileSync(file), first);
      assert.equal(app.child.exitCode, null, app.output());
      assert.doesNotMatch(app.output(), /printing failed/);
    } finally {
      await app?.close();
      fs.rmSync(data, { recursive: true, force: true });
    }
  });

  test("the print dialog opens with printing to a file chosen, named after the meeting in the download folder", async () => {
    const title = "แผนงบ/ไตรมาส: สาม";
    const data = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-print-data-"));
    // The person's folders: their download folder is named in their user-dirs file.
    const config = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-print-config-"));
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-print-downloads-"));
    fs.writeFileSync(path.join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    let app;
    try {
      const measured = await measure(data, { name: "print-dialog-measure", title });
      // Nothing answers the dialog for the person here.
      app = await launchProgram({ name: "print-dialog", data, env: { DUVUZAV_PRINTS: "", XDG_CONFIG_HOME: config } });
      await clickThrough(app, measured);
      const dialog = await dialogOver(app, "the print dialog over the main window");
      await app.settled();
      await app.screenshotScreen("print-dialog");

      // The person only confirms: Enter prints, to the file the dialog named.
      await keyTo(app, dialog, "Return");
      const file = path.join(downloads, "แผนงบ_ไตรมาส_ สาม.pdf");
      await waitFor(() => fs.existsSync(file) && fs.readFileSync(file).subarray(-8).includes("%%EOF"), {
        what: `${file} (the download folder holds: ${fs.readdirSync(downloads).join(", ")})`,
      }).finally(() => app.screenshotScreen("after-print-dialog"));
      fs.copyFileSync(file, path.join(app.artifactDir, "printed.pdf"));
      assert.ok(pdfText(file).includes("แผนงบ/ไตรมาส: สาม"), "the printed meeting");
      assert.deepEqual(fs.readdirSync(downloads), [path.basename(file)]);
      assert.deepEqual(fs.readdirSync(app.folders.home).filter((name) => name.endsWith(".pdf")), [], "nothing printed into the home folder");
      assert.equal(app.child.exitCode, null, app.output());
    } finally {
      await app?.close();
      for (const folder of [data, config, downloads]) fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});
