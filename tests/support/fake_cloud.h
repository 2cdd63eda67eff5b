// A fake of the cloud service for tests, on the one loopback test server: it keeps a small account in
// memory (sign-in codes, tokens, the account's name, actions, shares, a web workspace with its change
// log), records every request and
// points the client at itself (DUVUZAV_CLOUD_URL) for its lifetime. A test can take over any route
// and answer whatever it wants, transport faults included (see test::Reply).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fakes.h"
#include "support/http_server.h"

namespace duvuzav::test {

class FakeCloud {
 public:
  // The code every e-mailed sign-in accepts.
  static constexpr const char* CODE = "482910";

  FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

  // Answers "METHOD /path" (the path without its query) with the handler instead of the model; an
  // empty handler gives the route back to the model.
  void on(const std::string& route, HttpServer::Handler handler);
  void answer(const std::string& route, Reply reply);

  // The account as the service shows it; the address a sign-in answers is the account's own
  // spelling when it matches the typed one without regard to case.
  void set_account_email(std::string email);
  void set_workspace_sync(bool enabled);
  std::string account_name() const;

  // A token the service accepts, and the session record a sign-in would answer with it.
  nlohmann::json issue_session(const std::string& email, uint64_t expires_at);
  bool token_valid(const std::string& token) const;

  // The web workspace. Changes made on the web go into a log numbered from 1; GET /sync/changes
  // answers up to `page_size` of those after `since`, with `now` = the number of the last one given
  // (or of the newest in the log when none is left). Pushed meetings are kept by id; deleted ids
  // are removed from them and remembered.
  void add_web_change(nlohmann::json change);
  size_t web_change_count() const;
  void set_page_size(size_t size);
  std::map<std::string, nlohmann::json> web_meetings() const;
  std::vector<std::string> deleted_ids() const;
  nlohmann::json workspace_switch() const;  // the last body of POST /workspace/sync, null before

 private:
  Reply handle(const RecordedRequest& request);
  Reply model(const RecordedRequest& request, const nlohmann::json& body);
  std::string issue_token(const std::string& email);

  mutable std::mutex lock_;
  std::map<std::string, HttpServer::Handler> routes_;
  std::map<std::string, std::string> codes_;   // lower-case address -> code sent
  std::map<std::string, std::string> tokens_;  // token -> address
  std::string account_email_ = "user@example.com";
  std::string account_name_;
  bool workspace_sync_ = false;
  std::vector<nlohmann::json> actions_;
  std::vector<nlohmann::json> shares_;
  std::vector<nlohmann::json> web_changes_;
  size_t page_size_ = 200;
  std::map<std::string, nlohmann::json> web_meetings_;
  std::vector<std::string> deleted_ids_;
  nlohmann::json workspace_switch_;
  uint64_t next_id_ = 1;

  HttpServer server_;  // after the model: its threads stop before the model goes
  ScopedEnv env_;
};

}  // namespace duvuzav::test
