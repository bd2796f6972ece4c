/*
 * Drives the notification backend against a fake service on a private session bus, both directly
 * and through UIManager with a scripted fallback. Show blocks until the service reports an
 * outcome, so a test that expects an answer runs it on another thread, waits for the notification
 * to reach the server, plays the user's part there and then collects the answer. Requests that
 * must throw are made on the test thread itself. UIManager's backends are process-wide, so the
 * fixture forgets them after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "UI/Toasts/NotificationBackends.h"
#include "UI/Toasts/WinToastNative.h"
#include "UI/Toasts/Windows10Toast.h"
#include "UI/Toasts/Windows7TrayBalloon.h"
#include "UI/UIManager.h"
#include "Update/UpdateManager.h"
#include "common/Logger.h"
#include "native/toast/tests/support/FakeNotificationServer.h"
#include "native/toast/tests/support/PrivateSessionBus.h"
#include "support/ScriptedBackend.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Updater {
namespace {

using namespace std::chrono_literals;
using Velloran::Testing::FakeNotificationServer;
using Velloran::Testing::PrivateSessionBus;
using Velloran::Testing::ScopedEnv;

// The two button Ids are the answers expected back: action key 0 stands for update_now and key 1
// for update_later.
UIOptions UpdatePrompt() {
    UIOptions options;
    options.Title = "Có bản cập nhật mới";
    options.MessageText = "Phiên bản v1.0.2 đã sẵn sàng.";
    options.DialogInstruction = "Có bản cập nhật mới";
    options.Buttons = {{"Cập nhật ngay", "update_now", 2}, {"Để sau", "update_later", 4}};
    return options;
}

// Gives up after ten seconds, so a lost event becomes a test failure. Giving up does not stop
// Show: the destructor of a future from std::async still waits for its thread.
std::string Await(std::future<std::string>& answer) {
    if (answer.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "Show did not return";
        return "<no answer>";
    }
    return answer.get();
}

// Member order matters. _address needs the address of _bus, and members are destroyed in reverse,
// so the toast goes first, then the variable, then the bus. TearDown runs before that, so Cleanup
// still has the bus.
class Windows10ToastTest : public ::testing::Test {
protected:
    void TearDown() override {
        _toast.Cleanup();
        UIManager::ResetBackends();
    }

    // The backend is captured by reference and must outlive the returned future; the options are
    // copied, so the caller may change its own afterwards.
    std::future<std::string> ShowAsync(IUIImpl& backend, UIOptions options = UpdatePrompt()) {
        return std::async(std::launch::async,
                          [&backend, options] { return backend.Show(options); });
    }

    PrivateSessionBus _bus;
    ScopedEnv _address{"DBUS_SESSION_BUS_ADDRESS", _bus.Address()};
    Windows10Toast _toast;
};

// A notification with buttons asks; the buttons answer.
TEST_F(Windows10ToastTest, TheUpdaterPromptsAskAQuestionTheButtonsAnswer) {
    FakeNotificationServer server(_bus);
    UIManager::SetBackends(std::make_unique<Windows10Toast>(),
                           std::make_unique<Testing::ScriptedBackend>());
    UIManager::Initialize();
    auto update = std::async(std::launch::async, [] {
        return UpdateManager::ShowUpdateAvailable("1.0.2", "Sửa lỗi ký số");
    });
    auto notification = server.WaitForNotification(1);
    EXPECT_EQ(notification["body"],
              "Đã có phiên bản mới (1.0.2). Bạn có muốn cập nhật ngay bây giờ?\nNhật ký thay "
              "đổi:\nSửa lỗi ký số");
    server.InvokeAction(notification["id"], "0");
    EXPECT_EQ(Await(update), "update_now");

    // The same backends and server serve again, so the retry prompt is the second notification,
    // and key 0 must now map to the new request's button rather than the earlier one's.
    auto retry = std::async(std::launch::async, [] { return UpdateManager::ShowTryAgain(); });
    notification = server.WaitForNotification(2);
    EXPECT_EQ(notification["body"], "Không thể tải về phiên bản mới. Vui lòng thử lại.");
    server.InvokeAction(notification["id"], "0");
    EXPECT_EQ(Await(retry), "try_again");
    UIManager::Cleanup();
}

TEST_F(Windows10ToastTest, ShowBeforeInitializeThrowsAndShowsNothing) {
    FakeNotificationServer server(_bus);
    try {
        _toast.Show(UpdatePrompt());
        // FAIL records the failure and returns instead of throwing, so the handler below cannot
        // mistake it for the expected exception.
        FAIL() << "no failure";
    } catch (const std::logic_error& failure) {
        EXPECT_STREQ(failure.what(), "Windows10Toast is not initialized.");
    }
    EXPECT_TRUE(server.Records()["notifications"].empty());
}

TEST_F(Windows10ToastTest, TheUpdatePromptAnswersThePressedButton) {
    FakeNotificationServer server(_bus);
    _toast.Initialize();
    ASSERT_TRUE(_toast.IsInitialized());
    // One entry under a stable name, recording the ID with the release version.
    const auto entry = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" /
                       "BrennicSolution.BrennicVelloran.Updater.desktop";
    EXPECT_THAT(
        Velloran::Testing::ReadFile(entry),
        ::testing::HasSubstr(
            "\nX-Velloran-AppUserModelID=Brennic Solution.Brennic Velloran.Updater.v1.0.1\n"));

    auto fallback = std::make_unique<Testing::ScriptedBackend>();
    // Taken before ownership moves to UIManager; the pointer stays valid until the backends are
    // replaced or reset.
    auto* dialog = fallback.get();
    UIManager::SetBackends(std::make_unique<Windows10Toast>(), std::move(fallback));
    UIManager::Initialize();
    auto answer = std::async(std::launch::async, [] { return UIManager::Show(UpdatePrompt()); });

    const auto notification = server.WaitForNotification();
    EXPECT_EQ(notification["app_name"], "Brennic Velloran Updater");
    EXPECT_EQ(notification["summary"], "Có bản cập nhật mới");
    EXPECT_EQ(notification["body"], "Phiên bản v1.0.2 đã sẵn sàng.");
    // Actions come as pairs of key and label: the body click first, under default with the title
    // as its label, then the buttons under their zero-based positions.
    EXPECT_EQ(notification["actions"], nlohmann::json({"default", "Có bản cập nhật mới", "0",
                                                       "Cập nhật ngay", "1", "Để sau"}));
    EXPECT_EQ(notification["hints"]["desktop-entry"], "BrennicSolution.BrennicVelloran.Updater");
    server.InvokeAction(notification["id"], "0");
    EXPECT_EQ(Await(answer), "update_now");
    EXPECT_TRUE(dialog->RequestsCopy().empty());

    UIManager::Cleanup();
}

// Each row acts on a server that lives for one pass of the loop, so the row that kills it cannot
// disturb another. That row also shows that losing the service ends the wait instead of leaving
// Show blocked.
TEST_F(Windows10ToastTest, WhatTheServiceReportsBecomesTheAnswer) {
    struct Case {
        const char* Name;
        std::function<void(FakeNotificationServer&, uint32_t)> Act;
        const char* Expected;
    };
    const Case cases[] = {
        {"second button", [](auto& s, uint32_t id) { s.InvokeAction(id, "1"); }, "update_later"},
        {"body click", [](auto& s, uint32_t id) { s.InvokeAction(id, "default"); },
         "toast_activated"},
        {"timed out", [](auto& s, uint32_t id) { s.Expire(id); }, "toast_dismissed"},
        {"service gone", [](auto& s, uint32_t) { s.Kill(); }, "toast_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeNotificationServer server(_bus);
        _toast.Initialize();
        auto answer = ShowAsync(_toast);
        c.Act(server, server.WaitForNotification()["id"]);
        EXPECT_EQ(Await(answer), c.Expected);
    }
}

TEST_F(Windows10ToastTest, WithoutButtonsABodyClickAnswersToastActivated) {
    FakeNotificationServer server(_bus);
    _toast.Initialize();
    UIOptions options = UpdatePrompt();
    // With no buttons left only the default action is sent, so a click has no button Id to answer
    // with.
    options.Buttons.clear();
    auto answer = ShowAsync(_toast, options);
    const auto notification = server.WaitForNotification();
    EXPECT_EQ(notification["actions"], nlohmann::json({"default", "Có bản cập nhật mới"}));
    server.InvokeAction(notification["id"], "default");
    EXPECT_EQ(Await(answer), "toast_activated");
}

TEST_F(Windows10ToastTest, AnEventWithoutTextAnswersBodyClicked) {
    FakeNotificationServer server(_bus);
    _toast.Initialize();
    auto answer = ShowAsync(_toast);
    // Waiting first makes sure Show is under way; with no handler in place the event would be
    // dropped and Show would go on waiting.
    server.WaitForNotification();
    WinToastNative::OnToastActivated(-1, nullptr);
    EXPECT_EQ(Await(answer), "body_clicked");
    // After Show has returned, events are dropped.
    WinToastNative::OnToastActivated(0, u"late");
}

TEST_F(Windows10ToastTest, SixButtonsFailWithCodeZeroAndShowNothing) {
    FakeNotificationServer server(_bus);
    _toast.Initialize();
    UIOptions options = UpdatePrompt();
    // resize keeps the two buttons already there and appends four copies of x, which makes six.
    options.Buttons.resize(6, {"x", "x", 0});
    try {
        _toast.Show(options);
        FAIL() << "no failure";
    } catch (const std::logic_error& failure) {
        EXPECT_STREQ(failure.what(), "Failed to show toast notification. Error code: 0");
    }
    EXPECT_TRUE(server.Records()["notifications"].empty());
}

TEST_F(Windows10ToastTest, AFailedToastFallsBackToTheDialog) {
    FakeNotificationServer server(_bus);
    auto fallback = std::make_unique<Testing::ScriptedBackend>(
        std::vector<Testing::ScriptedBackend::Step>{{"update_later"}});
    auto* dialog = fallback.get();
    UIManager::SetBackends(std::make_unique<Windows10Toast>(), std::move(fallback));
    UIManager::Initialize();
    auto answer = std::async(std::launch::async, [] { return UIManager::Show(UpdatePrompt()); });
    server.WaitForNotification();
    // Losing the service ends the wait with toast_failed, which sends the request to the dialog
    // however much time has passed.
    server.Kill();
    EXPECT_EQ(Await(answer), "update_later");
    ASSERT_EQ(dialog->RequestsCopy().size(), 1u);
    EXPECT_EQ(dialog->RequestsCopy()[0].DialogInstruction, "Có bản cập nhật mới");
}

TEST_F(Windows10ToastTest, AFailedInitializationIsLoggedAndLeavesItUninitialised) {
    Logger::SetFileName("updater.log");
    // Cleared so that the message found below can only come from this Initialize.
    Logger::ClearLog();
    _toast.Initialize();  // no notification service on the bus
    EXPECT_FALSE(_toast.IsInitialized());
    EXPECT_NE(
        Velloran::Testing::ReadFile(Logger::FilePath())
            .find("Failed to initialize WinToast. Error: Error, your system is not supported!"),
        std::string::npos);
    EXPECT_THROW(_toast.Show(UpdatePrompt()), std::logic_error);
}

// The choice follows what the bus offers at the moment of the call. Each block ends its server
// before the next check, so the third call finds a bus without a service and the last one an
// address where no bus listens. Only a service offering actions gets the button toast.
TEST_F(Windows10ToastTest, TheBackEndFollowsTheServiceCapabilities) {
    {
        FakeNotificationServer withActions(_bus, {"--capabilities=body,actions"});
        EXPECT_NE(dynamic_cast<Windows10Toast*>(CreateNotificationBackend().get()), nullptr);
    }
    {
        FakeNotificationServer withoutActions(_bus, {"--capabilities=body,body-markup"});
        EXPECT_NE(dynamic_cast<Windows7TrayBalloon*>(CreateNotificationBackend().get()), nullptr);
    }
    EXPECT_NE(dynamic_cast<Windows7TrayBalloon*>(CreateNotificationBackend().get()), nullptr);
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (_bus.Folder() / "none").string());
    EXPECT_NE(dynamic_cast<Windows7TrayBalloon*>(CreateNotificationBackend().get()), nullptr);
}

}  // namespace
}  // namespace Velloran::Updater
