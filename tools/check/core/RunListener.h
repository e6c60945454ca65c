// The reports of a run are its listeners: the console (case lines and progress), JSON, JUnit
// and HTML all receive the same results, and none of them reaches into the engine.
#ifndef QUORVEX_CHECK_RUNLISTENER_H
#define QUORVEX_CHECK_RUNLISTENER_H

#include "Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvxcheck {

class RunListener {
public:
    virtual ~RunListener() = default;
    // A case finished (the single run's, the soak, or one under load).
    virtual void OnCase(const CaseResult&) {}
    // `calls` driver calls were made so far.
    virtual void OnCalls(uint64_t) {}
    // The run's results, complete.
    virtual void OnFinish(const RunReport&) {}
};

// Hands each event to every listener, in order; safe to call from several threads.
class RunListeners : public RunListener {
public:
    void Add(RunListener* l) { listeners_.push_back(l); }
    void OnCase(const CaseResult& r) override;
    void OnCalls(uint64_t calls) override;
    void OnFinish(const RunReport& report) override;

private:
    std::mutex lock_;
    std::vector<RunListener*> listeners_;
};

// The console: a line per case, the summary at the end, and progress (cases done, calls, time
// left estimated from the calls so far). On a terminal the progress is one line that updates in
// place; to a file or pipe it is a plain line now and then.
class ConsoleListener : public RunListener {
public:
    using Clock = std::function<double()>;  // seconds, monotonic
    ConsoleListener(std::function<void(const std::string&)> write, bool terminal, Clock clock = nullptr);
    // What the run is expected to hold, for "12/52" and the time left; may be corrected later.
    void Expect(size_t cases, uint64_t calls);
    void OnCase(const CaseResult& r) override;
    void OnCalls(uint64_t calls) override;
    void OnFinish(const RunReport& report) override;
    // The progress as it would be shown now, without line control ("12/52 cases, ...").
    std::string ProgressText() const;

private:
    void Draw(bool force);
    void Erase();
    std::function<void(const std::string&)> write_;
    bool terminal_;
    Clock clock_;
    double start_ = 0, lastDrawn_ = -1;
    size_t cases_ = 0, expectedCases_ = 0;
    uint64_t calls_ = 0, expectedCalls_ = 0;
    size_t shownWidth_ = 0;  // characters of the progress line on the terminal now
};

// Writes one report file when the run has finished; `error()` says if it could not.
class FileListener : public RunListener {
public:
    using Format = std::function<std::string(const RunReport&)>;
    using Writer = std::function<bool(const std::string& path, const std::string& text)>;
    FileListener(std::string path, Format format, Writer writer)
        : path_(std::move(path)), format_(std::move(format)), writer_(std::move(writer)) {}
    void OnFinish(const RunReport& report) override;
    const std::string& error() const { return error_; }

private:
    std::string path_;
    Format format_;
    Writer writer_;
    std::string error_;
};

}  // namespace qvxcheck

#endif
