// Debian's chromium in headless mode, driven through the DevTools protocol
// over --remote-debugging-pipe: the browser reads commands on descriptor 3
// and writes answers and events on 4, each a JSON text ended by a NUL. No
// WebSocket client and no browser of its own are needed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class headless_chromium {
public:
    // Starts the browser with a scratch profile in `profile_dir`; started()
    // says whether it answers, failure() why not.
    explicit headless_chromium(const std::string& profile_dir, const std::string& program = "/usr/bin/chromium");
    ~headless_chromium();
    headless_chromium(const headless_chromium&) = delete;
    headless_chromium& operator=(const headless_chromium&) = delete;

    bool started() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // Sends a command (to a page's session, or to the browser) and returns
    // its "result"; an "error" answer, a browser gone or no answer within
    // `wait` comes back as {"error": text}.
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                        const std::string& session = "",
                        std::chrono::milliseconds wait = std::chrono::milliseconds(60000));

    // A new tab of `width` x `height` CSS pixels; returns its session.
    std::string open_tab(int width = 1024, int height = 768);
    // Loads `url` in the tab and waits for its load event; false on a
    // failed navigation or none within the wait.
    bool navigate(const std::string& session, const std::string& url);
    // Evaluates a JavaScript expression in the tab (a promise is awaited)
    // and returns its value; {"error": text} when it threw.
    nlohmann::json evaluate(const std::string& session, const std::string& expression,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(60000));
    // Runs `expression` (a click on a link, say) and waits for the page it
    // leads to to load; false when none loaded within the wait.
    bool run_and_wait_load(const std::string& session, const std::string& expression);
    // Types one key in the tab as a user would: key down, the character,
    // key up (`key` a single character).
    void press_key(const std::string& session, const std::string& key);
    // The same for a key that leads to another page: waits for its load.
    bool press_key_and_wait_load(const std::string& session, const std::string& key);
    // Waits in the page until `condition` (an expression) is true, up to
    // `ms`; true when it came.
    bool wait_in_page(const std::string& session, const std::string& condition, int ms = 30000);

    // The browser's standard error so far (for failure messages).
    std::string log_tail() const;

private:
    bool read_message(nlohmann::json& message, std::chrono::steady_clock::time_point until);
    bool wait_event(const std::string& session, const std::string& method, std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int to_browser_ = -1, from_browser_ = -1;
    int next_id_ = 1;
    std::string pending_;                 // bytes read past the last NUL
    std::vector<nlohmann::json> events_;  // events read while waiting for an answer
    std::string log_path_;
    std::string failure_;
};
