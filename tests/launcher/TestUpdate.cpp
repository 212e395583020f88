#include "launcher/LauncherState.h"
#include "launcher/Update.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(StartupReport, FetchesTheReportUrlOnceAndOnlyWhenSet) {
    HttpServer server;
    ASSERT_TRUE(server.Start());
    server.Handle("/report", [](HttpExchange& exchange) { exchange.Respond(200, "ok"); });
    LauncherState& state = LauncherState::Instance();

    LogCapture log;
    state.mUpdate.mReportUrl = String();
    SendStartupReport();
    EXPECT_EQ(server.RequestCount("/report"), 0);
    EXPECT_FALSE(log.TraceHas(L"[MC] Report to url"));

    String url(server.WideUrl("/report").c_str());
    state.mUpdate.mReportUrl = url;
    SendStartupReport();
    EXPECT_EQ(server.RequestCount("/report"), 1);
    EXPECT_TRUE(log.TraceHas((L"[MC] Report to url " + Wide(url)).c_str()));
    state.mUpdate.mReportUrl = String();
    server.Stop();
}
