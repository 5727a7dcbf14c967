/*
 * Starts a browser as a child process and talks to it over two pipes, in JSON messages that each
 * end in a NUL. Every command goes out through call, which numbers it and reads until the answer
 * with that number comes; events met on the way are kept in events_, where wait_event looks before
 * it reads on. The page methods are built on these two, and those that wait for a load empty
 * events_ before they set it off. Failures come back as values: failure_ for the start, an "error"
 * object, false or an empty session afterwards.
 */
#include "headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using nlohmann::json;
using steady = std::chrono::steady_clock;

namespace {

// A pipe may take only part of a long command, so the rest is sent from where the last write
// stopped. A lost browser is not reported here: the caller notices when no answer comes.
void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) return;   // the browser is gone
    }
}

json error_of(const std::string& text) { return json{{"error", text}}; }

}  // namespace

// Every early return leaves pid_ at -1, so call then answers "no browser" and the destructor
// signals and waits for nothing.
headless_chromium::headless_chromium(const std::string& profile_dir, const std::string& program) {
    if (::access(program.c_str(), X_OK) != 0) {
        failure_ = program + " is not installed (scripts/deps.sh test installs chromium)";
        return;
    }
    ::mkdir(profile_dir.c_str(), 0700);
    // A browser that dies mid-command is an answer that never comes, not
    // the end of the test program.
    std::signal(SIGPIPE, SIG_IGN);
    log_path_ = profile_dir + "/chromium.log";
    int commands[2], answers[2];
    // Close-on-exec keeps the parent's pipe ends out of the browser. If it inherited the write end
    // of its own command pipe, it would never see end of file there. The copies on 3 and 4 are the
    // ones meant to survive the exec.
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        failure_ = std::string("no pipes: ") + std::strerror(errno);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // A process group of its own: the renderer and helper processes it
        // starts end with it.
        ::setpgid(0, 0);
        int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // The protocol's descriptors: commands in on 3, answers out on 4
        // (moved out of the way first: a pipe may already sit on 3 or 4).
        const int in = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10), out = ::fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
        ::dup2(in, 3);
        ::dup2(out, 4);
        ::fcntl(3, F_SETFD, 0);
        ::fcntl(4, F_SETFD, 0);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(name);
        const std::string profile = "--user-data-dir=" + profile_dir;
        // No sandbox: the browser loads only the test's own server on
        // loopback, and the containers CI runs in often lack the user
        // namespaces the sandbox needs (and it refuses to run as root).
        const char* argv[] = {program.c_str(), "--headless", "--remote-debugging-pipe", profile.c_str(),
                              "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                              "--disable-extensions", "--disable-background-networking", "--disable-sync",
                              "--disable-component-update", "--disable-default-apps", "--mute-audio",
                              "--password-store=basic", "--use-mock-keychain", "about:blank", nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    // With the child's ends closed here, a read from the browser returns 0 once it has ended,
    // instead of blocking until the deadline.
    to_browser_ = commands[1];
    from_browser_ = answers[0];
    if (pid_ < 0) {
        failure_ = std::string("fork failed: ") + std::strerror(errno);
        return;
    }
    // A successful fork does not show that the program ran. If execv fails, the child exits, the
    // answer pipe closes and this call returns an error well before its minute is up.
    json version = call("Browser.getVersion", json::object(), "", std::chrono::milliseconds(60000));
    if (version.contains("error")) failure_ = "chromium did not answer: " + version["error"].get<std::string>() + "\n" + log_tail();
}

headless_chromium::~headless_chromium() {
    if (pid_ > 0) {
        if (to_browser_ >= 0) write_all(to_browser_, json{{"id", next_id_++}, {"method", "Browser.close"}}.dump() + '\0');
        bool ended = false;
        // 500 polls 10 ms apart give the browser about five seconds to close by itself before the
        // group is killed.
        for (int i = 0; i < 500 && !ended; ++i) {
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Its group: helpers left behind by a browser that did not close.
        ::kill(-pid_, SIGKILL);
        // Reaps a browser that had to be killed, so that no zombie stays behind.
        if (!ended) ::waitpid(pid_, nullptr, 0);
    }
    if (to_browser_ >= 0) ::close(to_browser_);
    if (from_browser_ >= 0) ::close(from_browser_);
}

// Hands out one message at a time. If one read brings "A", NUL, "B", NUL and half of "C", this
// call returns A, the next returns B without reading, and the half stays in pending_ until its NUL
// arrives. A complete buffered message is returned even when the deadline has passed.
bool headless_chromium::read_message(json& message, steady::time_point until) {
    for (;;) {
        std::size_t end = pending_.find('\0');
        if (end != std::string::npos) {
            // Parsing without exceptions: text that is not JSON is marked discarded, and the loop
            // goes on to the next message.
            message = json::parse(pending_.substr(0, end), nullptr, false);
            pending_.erase(0, end + 1);
            if (message.is_discarded()) continue;
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count();
        if (left <= 0) return false;
        pollfd fd{from_browser_, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[65536];
        ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;   // the browser closed its end
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Commands run one at a time, so an answer with another id can only belong to a call that already
// gave up; it is dropped, as it has no "method".
json headless_chromium::call(const std::string& method, const json& params, const std::string& session,
                             std::chrono::milliseconds wait) {
    if (pid_ <= 0) return error_of("no browser");
    const int id = next_id_++;
    json command{{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) command["sessionId"] = session;
    write_all(to_browser_, command.dump() + '\0');
    // One deadline for the whole exchange: a stream of events does not extend it.
    const auto until = steady::now() + wait;
    json message;
    while (read_message(message, until)) {
        if (message.contains("id") && message["id"] == id) {
            if (message.contains("error")) return error_of(message["error"].value("message", message["error"].dump()));
            return message.value("result", json::object());
        }
        if (message.contains("method")) events_.push_back(std::move(message));
    }
    return error_of("no answer to " + method);
}

bool headless_chromium::wait_event(const std::string& session, const std::string& method, std::chrono::milliseconds wait) {
    auto matches = [&](const json& m) { return m.value("method", "") == method && m.value("sessionId", "") == session; };
    // The event may have come before the answer to the command that caused it, in which case call
    // has already stored it. Only the first match is taken out; later ones stay for further waits.
    for (auto it = events_.begin(); it != events_.end(); ++it)
        if (matches(*it)) {
            events_.erase(it);
            return true;
        }
    const auto until = steady::now() + wait;
    json message;
    while (read_message(message, until)) {
        if (matches(message)) return true;
        if (message.contains("method")) events_.push_back(std::move(message));
    }
    return false;
}

std::string headless_chromium::open_tab(int width, int height) {
    json target = call("Target.createTarget", {{"url", "about:blank"}});
    if (!target.contains("targetId")) return "";
    // In flat mode the session travels as a top-level "sessionId" in each message, which is how
    // call sends it and wait_event compares it.
    json attached = call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
    if (!attached.contains("sessionId")) return "";
    const std::string session = attached["sessionId"];
    // Page events, the load event among them, are sent only after this.
    call("Page.enable", json::object(), session);
    call("Runtime.enable", json::object(), session);
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
    return session;
}

bool headless_chromium::navigate(const std::string& session, const std::string& url) {
    // Load events of an earlier page are not this one's.
    events_.clear();
    json result = call("Page.navigate", {{"url", url}}, session);
    // A navigation that fails on the network still gets a normal answer, with the reason in
    // "errorText".
    if (result.contains("error") || !result.value("errorText", "").empty()) return false;
    return wait_event(session, "Page.loadEventFired", std::chrono::milliseconds(60000));
}

json headless_chromium::evaluate(const std::string& session, const std::string& expression,
                                 std::chrono::milliseconds wait) {
    json result = call("Runtime.evaluate",
                       {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session, wait);
    if (result.contains("error")) return result;
    if (result.contains("exceptionDetails")) {
        const json& details = result["exceptionDetails"];
        std::string text = details.value("text", "exception");
        if (details.contains("exception")) text += ": " + details["exception"].value("description", "");
        return error_of(text);
    }
    // An expression without a value, such as undefined, gives a JSON null.
    return result["result"].value("value", json());
}

bool headless_chromium::wait_in_page(const std::string& session, const std::string& condition, int ms) {
    // The page polls the condition itself, so that the wait costs one
    // round trip and sees the state the moment it comes.
    const std::string script = "new Promise(done => { const until = Date.now() + " + std::to_string(ms) +
                               "; const look = () => { let ok = false; try { ok = !!(" + condition +
                               "); } catch (e) {} if (ok || Date.now() > until) done(ok); else setTimeout(look, 10); };"
                               " look(); })";
    // The script ends by itself after `ms`, answering false, and a condition that throws counts as
    // not yet true. The extra 30 seconds let that answer arrive: for 30000 ms the call waits up to
    // 60000.
    json value = evaluate(session, script, std::chrono::milliseconds(ms + 30000));
    return value.is_boolean() && value.get<bool>();
}

std::string headless_chromium::log_tail() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

bool headless_chromium::run_and_wait_load(const std::string& session, const std::string& expression) {
    // Emptied before the expression runs, not after: the load event may arrive while evaluate
    // still waits for its answer, and clearing later would lose it.
    events_.clear();
    json value = evaluate(session, expression);
    if (value.is_object() && value.contains("error")) return false;
    return wait_event(session, "Page.loadEventFired", std::chrono::milliseconds(60000));
}

void headless_chromium::press_key(const std::string& session, const std::string& key) {
    // A letter gives its key's name whatever its case, "a" and "A" both "KeyA"; other keys send an
    // empty code.
    const std::string code = key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))
                                 ? std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))
                                 : "";
    // "text" makes the key press also enter the character; the release carries none.
    call("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", key}, {"code", code}, {"text", key}}, session);
    call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}, {"code", code}}, session);
}

bool headless_chromium::press_key_and_wait_load(const std::string& session, const std::string& key) {
    // Both key commands may already read the load event into events_, so old events have to go
    // before the first of them.
    events_.clear();
    press_key(session, key);
    return wait_event(session, "Page.loadEventFired", std::chrono::milliseconds(60000));
}
