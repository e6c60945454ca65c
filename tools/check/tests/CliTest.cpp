/*
 * Tests ParseCli: a full set of options, with the diff and from-trace modes, is parsed into the
 * expected fields, and each malformed command line is rejected with a message.
 */
#include "Cli.h"

#include <gtest/gtest.h>

namespace qvxcheck {
namespace {

TEST(Cli, Options) {
    CliOptions o;
    std::string error;
    // `--only` takes the words that follow it and splits them at commas, so "sign" and
    // "verify,hash.1" give three names.
    ASSERT_TRUE(ParseCli({"--driver", "x.dll", "--only", "sign", "verify,hash.1", "--repeat", "3", "--pin", "env:P",
                          "--pin", "admin=prompt", "--timeout", "1.5", "--json", "r.json", "--html", "r.html",
                          "--threads", "4", "--processes", "2"},
                         &o, &error))
        << error;
    EXPECT_EQ("x.dll", o.driver);
    EXPECT_EQ((std::vector<std::string>{"sign", "verify", "hash.1"}), o.only);
    EXPECT_EQ(3, o.repeat);
    EXPECT_EQ("r.html", o.html);
    EXPECT_EQ(4, o.threads);
    EXPECT_EQ(2, o.processes);
    EXPECT_EQ(1.5, o.timeoutSeconds);
    ASSERT_EQ(2u, o.pins.size());
    // A `--pin` value with no name before `=` is stored under "user".
    EXPECT_EQ("user", o.pins[0].first);
    EXPECT_EQ("env:P", o.pins[0].second);
    EXPECT_EQ("admin", o.pins[1].first);
    // The same CliOptions is parsed again; the empty `html` shows the earlier `--html` is not
    // kept.
    ASSERT_TRUE(ParseCli({"diff", "a.json", "b.json"}, &o, &error));
    EXPECT_EQ(CliOptions::Mode::kDiff, o.mode);
    EXPECT_TRUE(o.html.empty());
    ASSERT_TRUE(ParseCli({"diff", "a.json", "b.json", "--html", "d.html"}, &o, &error)) << error;
    EXPECT_EQ("d.html", o.html);
    ASSERT_TRUE(ParseCli({"from-trace", "t.jsonl", "--out", "p.toml", "--exact-codes"}, &o, &error)) << error;
    EXPECT_EQ(CliOptions::Mode::kFromTrace, o.mode);
    EXPECT_EQ("t.jsonl", o.trace);
    EXPECT_EQ("p.toml", o.traceOut);
    EXPECT_TRUE(o.exactCodes);
}

TEST(Cli, UsageErrors) {
    // Each row must fail on its own: a PIN given in the clear, a bad count or range, a missing
    // value, an unknown flag, or an option the mode does not take.
    const std::vector<std::vector<std::string>> bad = {
        {"--pin", "123456"},                 // a PIN itself on the command line
        {"--pin", "user=123456"},
        {"--allow-writes"},                  // writes need --card
        {"--card", "01"},                    // --card only with --allow-writes
        {"--repeat", "0"},
        {"--timeout", "-1"},
        {"--only"},
        {"--frobnicate"},
        {"diff", "a.json"},
        {"diff", "a.json", "b.json", "--html"},
        {"diff", "a.json", "b.json", "--json", "x"},
        {"--threads", "0"},
        {"--threads", "65"},
        {"--processes", "two"},
        {"--html"},
        {"from-trace", "t.jsonl"},           // no --out
        {"from-trace", "--out", "p.toml"},   // no trace
        {"from-trace", "t.jsonl", "--out", "p.toml", "--exact"},
        {"--driver"},
    };
    for (const auto& args : bad) {
        CliOptions o;
        std::string error;
        // The first argument names the failing row in the test output.
        EXPECT_FALSE(ParseCli(args, &o, &error)) << args[0];
        // Every rejection must also set an error message.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace qvxcheck
