/*
 * Carries the run's events to its reports. RunListeners passes each event, under one mutex, to
 * every added listener in the order they were added. ConsoleListener writes a line per finished
 * case and a progress line, and clears that progress line before anything else is printed so the
 * two never mix. It estimates the time left from the pace of the calls made so far. FileListener
 * formats and writes its single file only at OnFinish.
 */
#include "RunListener.h"

#include "Report.h"

#include <cstdio>

namespace qvxcheck {
namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Duration(double s) {
    char b[32];
    // Under a minute shows whole seconds; longer shows minutes and seconds, e.g. 125 s becomes "2
    // min 05 s".
    if (s < 60) std::snprintf(b, sizeof b, "%.0f s", s);
    else std::snprintf(b, sizeof b, "%d min %02d s", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
    return b;
}

}  // namespace

void RunListeners::OnCase(const CaseResult& r) {
    std::lock_guard<std::mutex> hold(lock_);
    for (RunListener* l : listeners_) l->OnCase(r);
}

void RunListeners::OnCalls(uint64_t calls) {
    std::lock_guard<std::mutex> hold(lock_);
    for (RunListener* l : listeners_) l->OnCalls(calls);
}

void RunListeners::OnFinish(const RunReport& report) {
    std::lock_guard<std::mutex> hold(lock_);
    for (RunListener* l : listeners_) l->OnFinish(report);
}

ConsoleListener::ConsoleListener(std::function<void(const std::string&)> write, bool terminal, Clock clock)
    : write_(std::move(write)), terminal_(terminal), clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {
    start_ = clock_();
}

void ConsoleListener::Expect(size_t cases, uint64_t calls) {
    expectedCases_ = cases;
    expectedCalls_ = calls;
}

std::string ConsoleListener::ProgressText() const {
    double spent = clock_() - start_;
    // The total is never below the cases already done, so a low expectation shows as "13/13"
    // rather than "13/12".
    std::string s = std::to_string(cases_) + "/" + std::to_string(std::max(cases_, expectedCases_)) + " cases, " +
                    std::to_string(calls_) + " calls, " + Duration(spent);
    // The time left from the calls so far: what remains at the pace of those made.
    if (calls_ >= 10 && expectedCalls_ > calls_ && spent > 0.5)
        s += ", about " + Duration(spent / static_cast<double>(calls_) * static_cast<double>(expectedCalls_ - calls_)) + " left";
    return s;
}

void ConsoleListener::Erase() {
    if (!terminal_ || !shownWidth_) return;
    // Blanks the progress line with spaces and returns the cursor to the line start, so the next
    // case line starts on a clean line.
    write_("\r" + std::string(shownWidth_, ' ') + "\r");
    shownWidth_ = 0;
}

void ConsoleListener::Draw(bool force) {
    double now = clock_();
    std::string text = "progress " + ProgressText();
    if (terminal_) {
        // Several times a second, in place.
        if (!force && lastDrawn_ >= 0 && now - lastDrawn_ < 0.1) return;
        std::string line = "\r" + text;
        // A shorter text is padded with spaces so the leftover characters of the previous, longer
        // progress line are covered.
        if (text.size() < shownWidth_) line += std::string(shownWidth_ - text.size(), ' ');
        write_(line);
        shownWidth_ = text.size();
    } else {
        // A plain line after every 10 s without one (a short run has none).
        if (now - (lastDrawn_ < 0 ? start_ : lastDrawn_) < 10.0) return;
        write_(text + "\n");
    }
    // lastDrawn_ starts at -1, meaning nothing has been drawn yet; the pipe case then measures its
    // 10 s from the start of the run.
    lastDrawn_ = now;
}

void ConsoleListener::OnCase(const CaseResult& r) {
    ++cases_;
    Erase();
    write_(ConsoleLine(cases_, std::max(cases_, expectedCases_), r));
    // On a terminal the progress line is redrawn straight after the case line, ignoring the 0.1 s
    // limit, so it never disappears between calls.
    if (terminal_) Draw(true);
}

void ConsoleListener::OnCalls(uint64_t calls) {
    calls_ = calls;
    Draw(false);
}

void ConsoleListener::OnFinish(const RunReport& report) {
    Erase();
    write_(ConsoleSummary(report));
}

void FileListener::OnFinish(const RunReport& report) {
    // Only the writer's failure is kept; the caller reads error() after OnFinish to decide the
    // exit code.
    if (!writer_(path_, format_(report))) error_ = "cannot write " + path_;
}

}  // namespace qvxcheck
