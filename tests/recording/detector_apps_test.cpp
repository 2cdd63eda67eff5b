/*
 * Tests that executable paths map to meeting apps by their lower-cased file name, with browsers
 * mapped only when asked for. They also check that a list of capturing processes becomes a
 * de-duplicated, ordered list of apps, and that both lists are rendered as a plain-text report. An
 * app's key is the whole path with only A-Z lower-cased, so two paths differing only in ASCII case
 * name one app.
 */
#include <gtest/gtest.h>

#include "recording/detector.h"

namespace duvuzav::detect {
namespace {

// The single label every browser maps to, whichever browser it is.
const std::string kBrowser = "ประชุมผ่านเบราว์เซอร์";

TEST(DetectorApps, ExecutablesMapThroughTheTableByTheirLowerCaseFileName) {
  struct Case {
    std::string path;
    // Expected result with browsers included; nullopt means the path names no meeting app at all.
    std::optional<MicApp> app;  // browsers included
    // Marks rows that map only when browsers are included and that is_browser accepts.
    bool browser = false;
  } cases[] = {
      {R"(C:\Program Files\Microsoft\Teams\MS-Teams.exe)",
       MicApp{R"(c:\program files\microsoft\teams\ms-teams.exe)", "teams", "Microsoft Teams"}},
      {"/opt/zoom/zoom", MicApp{"/opt/zoom/zoom", "zoom", "Zoom"}},
      {"/home/u/.wine/drive_c/Zoom/Zoom.exe", MicApp{"/home/u/.wine/drive_c/zoom/zoom.exe", "zoom", "Zoom"}},
      {"/opt/App#CptHost", MicApp{"/opt/app#cpthost", "zoom", "Zoom"}},
      {"/usr/share/discord/Discord", MicApp{"/usr/share/discord/discord", "other", "Discord"}},
      {"/usr/lib/slack/slack", MicApp{"/usr/lib/slack/slack", "other", "Slack huddle"}},
      {"/opt/Webex/bin/CiscoCollabHost", MicApp{"/opt/webex/bin/ciscocollabhost", "other", "Webex"}},
      {"/opt/bytedance/feishu/feishu", MicApp{"/opt/bytedance/feishu/feishu", "other", "Lark"}},
      {"/opt/teams-for-linux/teams-for-linux", MicApp{"/opt/teams-for-linux/teams-for-linux", "teams", "Microsoft Teams"}},
      // Only A-Z are lower-cased; the rest of the path stays as it is.
      {"/home/ÄRZTIN/Zoom", MicApp{"/home/Ärztin/zoom", "zoom", "Zoom"}},
      {"/opt/google/chrome/chrome", MicApp{"/opt/google/chrome/chrome", "other", kBrowser}, true},
      {"/usr/lib/firefox-esr/firefox-esr", MicApp{"/usr/lib/firefox-esr/firefox-esr", "other", kBrowser}, true},
      {"/usr/lib/chromium/chromium", MicApp{"/usr/lib/chromium/chromium", "other", kBrowser}, true},
      {R"(C:\Apps\MSEDGE.EXE)", MicApp{R"(c:\apps\msedge.exe)", "other", kBrowser}, true},
      {"/usr/bin/zoomer", std::nullopt},
      {"/opt/zoom/zoom.sh", std::nullopt},
      {"/usr/bin/pacat", std::nullopt},
      {"/opt/zoom/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    // With browsers included every row's app is expected; without them a browser row must give
    // nullopt while the other rows are unchanged.
    EXPECT_EQ(meeting_app(row.path, true), row.app);
    EXPECT_EQ(meeting_app(row.path, false), row.browser ? std::nullopt : row.app);
    EXPECT_EQ(is_browser(row.path), row.browser);
  }
}

TEST(DetectorApps, TheListDropsOurOwnProcessSortsZoomAndTeamsFirstAndNamesEachAppOnce) {
  std::vector<CapturingProcess> processes = {
      {11, "/opt/google/chrome/chrome"}, {12, "/usr/lib/slack/slack"}, {13, "/opt/zoom/zoom"},
      {14, "/usr/bin/bash"},             {15, "/opt/zoom/Zoom"},       {16, "/opt/teams/Teams"},
      {17, "/opt/google/chrome/chrome"}, {42, "/a/zoom"},  // our own process
  };
  auto keys = [](const std::vector<MicApp>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.key);
    return out;
  };
  // Pid 42 is dropped as our own; /opt/zoom/zoom and /opt/zoom/Zoom share a key and chrome appears
  // twice, so each is named once; bash maps to nothing. Teams comes ahead of Zoom though Zoom
  // comes first in the input, and chrome and slack keep their input order.
  EXPECT_EQ(keys(meeting_apps(processes, 42, true)),
            (std::vector<std::string>{"/opt/teams/teams", "/opt/zoom/zoom", "/opt/google/chrome/chrome",
                                      "/usr/lib/slack/slack"}));
  EXPECT_EQ(keys(meeting_apps(processes, 42, false)),
            (std::vector<std::string>{"/opt/teams/teams", "/opt/zoom/zoom", "/usr/lib/slack/slack"}));
  // An empty process list gives an empty app list.
  EXPECT_TRUE(meeting_apps({}, 42, true).empty());
}

TEST(DetectorApps, Report) {
  // One "capturing" line per process with its path as given, then one "meeting app" line per app
  // with label and key, each ending in a newline.
  EXPECT_EQ(detect_report({{4242, "/opt/zoom/Zoom"}, {7, "/usr/bin/pacat"}}, {{"/opt/zoom/zoom", "zoom", "Zoom"}}),
            "capturing: pid 4242 /opt/zoom/Zoom\n"
            "capturing: pid 7 /usr/bin/pacat\n"
            "meeting app: Zoom (/opt/zoom/zoom)\n");
  // With nothing to report there is no header or blank line, only the empty string.
  EXPECT_EQ(detect_report({}, {}), "");
}

}  // namespace
}  // namespace duvuzav::detect
