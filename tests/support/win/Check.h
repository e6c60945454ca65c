// A small conformance-test harness in the style of Wine's tests: CHECK records the file and
// line of a failure with a printf-style message; the program ends with "N passed, N failed".
#ifndef QUORVEX_TESTS_WINE_CHECK_H
#define QUORVEX_TESTS_WINE_CHECK_H

#include <string>

namespace wt {

void Check(bool ok, const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

// The test whose checks are running, shown in failure lines.
void SetCurrentTest(const char* name);
// A note on the current case ("row 1004"), shown in failure lines until cleared.
class Context {
public:
    explicit Context(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

private:
    std::string previous_;
};

int Passed();
int Failed();

// Bytes as C-escaped text for failure lines: printable ASCII as is, others as \xNN.
std::string Escape(const std::string& bytes, std::size_t limit = 120);

// UTF-16 as UTF-8, for failure lines and for comparing with a program's UTF-8 output.
std::string Narrow(const std::wstring& text);

}  // namespace wt

#define CHECK(cond, ...) ::wt::Check(static_cast<bool>(cond), __FILE__, __LINE__, __VA_ARGS__)

#endif
