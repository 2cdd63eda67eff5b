// The automation switch: WebKitWebDriver reaches a program through the inspector server whose address
// it sets in WEBKIT_INSPECTOR_SERVER. Only a start with the switch opens it; a normal start does not,
// whatever its environment says (pages.test.mjs drives a program through it).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { freePort, launchProgram, listening, missing, waitFor } from "./harness.mjs";

describe("the automation switch", { skip: missing() ?? false }, () => {
  test("only a start with the switch can be reached", async () => {
    const port = await freePort();
    const env = { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` };

    const normal = await launchProgram({ name: "normal-start", env });
    try {
      // Up once its setup has made the data folder; its views exist before that.
      await waitFor(() => fs.existsSync(path.join(normal.folders.data, "meetings")), {
        what: "the program's setup",
      });
      // Its window up with the page drawn: a server the start would open is open by then.
      await normal.mainWindow();
      await normal.settled();
      assert.equal(await listening(port), false, normal.output());
      assert.equal(normal.child.exitCode, null, normal.output());
    } finally {
      await normal.close();
    }

    const automated = await launchProgram({ name: "automation-start", args: ["--automation"], env });
    try {
      await waitFor(() => listening(port), { what: "the inspector server" });
    } finally {
      await automated.close();
    }
  });
});
