// "record selftest" as a process: its known answers hold on this build, and it refuses bad
// arguments. No display, no sound device.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "app/test_support/measure_helpers.h"

namespace {

TEST(Selftest, EveryKnownAnswerHoldsAndTheTableSaysSo) {
    const MeasureRun json = RunCommand("selftest", {"--json"});
    ASSERT_TRUE(json.finished);
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    ASSERT_TRUE(json.jsonParsed) << json.out.toStdString();
    EXPECT_TRUE(json.json.value("all_hold").toBool());
    EXPECT_TRUE(json.json.value("error").isNull());
    const QJsonArray checks = json.json.value("checks").toArray();
    ASSERT_FALSE(checks.isEmpty());
    for (const QJsonValue c : checks) {
        const QJsonObject o = c.toObject();
        SCOPED_TRACE(o.value("signal").toString().toStdString() + ": " +
                     o.value("figure").toString().toStdString());
        EXPECT_TRUE(o.value("holds").toBool());
        // A figure that is expected has its bound, and the two are numbers.
        if (!o.value("expected").isNull()) {
            EXPECT_TRUE(o.value("read").isDouble());
            EXPECT_GT(o.value("bound").toDouble(), 0.0);
        }
    }

    const MeasureRun table = RunCommand("selftest", {});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_TRUE(table.out.contains("All figures hold.")) << table.out.toStdString();
    EXPECT_FALSE(table.out.contains("FAILS"));
}

TEST(Selftest, BadArgumentsAreAUsageError) {
    for (const QStringList &args : {QStringList{"--bogus"}, QStringList{"extra"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const MeasureRun run = RunCommand("selftest", args);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_TRUE(run.err.contains("Usage: record selftest")) << run.err.toStdString();
    }
}

}  // namespace
