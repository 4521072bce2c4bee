// A bare WebKitGTK window for tests: user scripts at document start in the
// main frame, loads that can be waited for, and script evaluation that awaits
// promises and answers JSON.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace orvex::testing {

using namespace std::chrono_literals;

class TestWebView {
 public:
  // `document_start_scripts` run in this order in every main-frame document.
  explicit TestWebView(const std::vector<std::string>& document_start_scripts = {});
  ~TestWebView();
  TestWebView(const TestWebView&) = delete;
  TestWebView& operator=(const TestWebView&) = delete;

  WebKitWebView* view() const { return view_; }

  void load(const std::string& uri);
  // Loads `uri` and waits until a load has finished; false on time-out.
  bool load_and_wait(const std::string& uri, std::chrono::milliseconds limit = 10s);
  // The body of an async function; answers JSON.stringify of its result, or
  // none when it throws or the time runs out.
  std::optional<std::string> run(const std::string& body, std::chrono::milliseconds limit = 10s);
  // Spins the main loop until `done` holds; false on time-out.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);
  // Spins the main loop for `duration`.
  void settle(std::chrono::milliseconds duration);

  std::string uri() const;
  bool is_loading() const;
  int finished_loads() const { return finished_loads_; }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int finished_loads_ = 0;
};

}  // namespace orvex::testing
