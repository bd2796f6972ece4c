// The sign listener with a fake signing application in a program folder of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "Infrastructure/AppLogger.h"
#include "Infrastructure/Exceptions.h"
#include "Listeners/SignListener.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Velloran::Testing::ReadFile;
using Velloran::Testing::TempDir;
using Velloran::Testing::WriteExecutable;
using Velloran::Testing::WriteFile;

// A fake application: records that it ran and its arguments, one per line, in the program
// folder, then runs `body`.
void WriteFakeApplication(const fs::path& folder, const std::string& body) {
    // The arguments are written to args.tmp and then renamed, so a reader that finds args.txt
    // finds it complete. The file appears even when there are no arguments, which is what lets
    // Started() rely on it. `body` may use $dir, and its exit status becomes the application's.
    WriteExecutable(folder / "Velloran.GUI",
                    "#!/bin/sh\n"
                    "dir=$(dirname \"$0\")\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args.tmp\"\n"
                    "mv \"$dir/args.tmp\" \"$dir/args.txt\"\n" +
                        body + "\n");
}

// Gives each test its own program folder, empty until WriteFakeApplication fills it, and an
// exchange folder holding one PDF and one image under fixed names. Most tests run a request and
// then read what the fake application left in the program folder.
class SignListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Utils::PrepareTempDir();
        // canonical() fails on a missing folder, so the folder is prepared first. It also resolves
        // links, so that expected paths compare equal to the resolved ones the application
        // receives.
        _exchange = fs::canonical(Utils::GetTempDir());
        WriteFile(_exchange / "ABCDEFGHIJ012345_.pdf", "%PDF-1.7\n");
        WriteFile(_exchange / "KLMNOPQRST678901_.png", "\x89PNG");
    }

    // nullopt builds a request without data, which is different from data holding the JSON text
    // null.
    Message Request(const std::optional<std::string>& data) {
        Message request;
        request._action = static_cast<int32_t>(MessageAction::Sign);
        request.Data = data;
        return request;
    }
    static std::string SignData(const nlohmann::json& object) { return object.dump(); }

    // For requests that must be accepted: checks the outer message, then returns the JSON document
    // nested in its data. Tests that expect a failure, or that look at the raw text, call
    // ProcessAsync themselves.
    nlohmann::json Sign(const nlohmann::json& object, const CancellationToken& token = {}) {
        SignListener listener(_program.Path());
        const Message reply = listener.ProcessAsync(Request(object.dump()), token);
        EXPECT_EQ(reply._action, 3);
        EXPECT_EQ(reply._errorCode, 0);
        EXPECT_FALSE(reply.ErrorMessage);
        return nlohmann::json::parse(reply.Data.value());
    }

    // Returns one entry per line of args.txt, without the program's own name. The result is empty
    // both when nothing ran and when it ran without arguments; Started() tells these apart. An
    // argument containing a newline would show up as two entries.
    std::vector<std::string> ArgumentsSeen() const {
        const fs::path file = _program / "args.txt";
        if (!fs::exists(file))
            return {};
        std::vector<std::string> lines;
        std::string all = ReadFile(file), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
        return lines;
    }
    bool Started() const { return fs::exists(_program / "args.txt"); }

    TempDir _program{"program"};
    fs::path _exchange;
};

TEST_F(SignListenerTest, ExitCodeAndOutputPassThroughUnchanged) {
    // The shell's printf turns the escapes into a real CR and LF, and both must survive into the
    // reply.
    WriteFakeApplication(_program.Path(), "printf 'File does not exist.\\r\\n'; exit 4");
    const auto reply = Sign({{"pdfFileName", "ABCDEFGHIJ012345_.pdf"}});
    EXPECT_EQ(reply, (nlohmann::json{{"exitCode", 4}, {"output", "File does not exist.\r\n"}}));
}

TEST_F(SignListenerTest, ReplyDataIsCompactWithExitCodeFirst) {
    WriteFakeApplication(_program.Path(), "printf '/run/a \"b\".pdf\\r\\n'; exit 0");
    // Sign() would parse the data and so hide key order, spacing and escaping; the raw text is
    // compared here instead.
    SignListener listener(_program.Path());
    const Message reply =
        listener.ProcessAsync(Request(R"({"pdfFileName":"ABCDEFGHIJ012345_.pdf"})"), {});
    // The nested document is written with the service's conservative escaping too.
    EXPECT_EQ(reply.Data, R"({"exitCode":0,"output":"/run/a \u0022b\u0022.pdf\r\n"})");
    EXPECT_EQ(AppJsonCtx::Write(reply),
              R"({"data":"{\u0022exitCode\u0022:0,\u0022output\u0022:\u0022/run/a )"
              R"(\\u0022b\\u0022.pdf\\r\\n\u0022}","action":3,"errorCode":0})");
}

TEST_F(SignListenerTest, NoOutputGivesEmptyText) {
    WriteFakeApplication(_program.Path(), "exit 1");
    EXPECT_EQ(Sign({{"pdfFileName", "ABCDEFGHIJ012345_.pdf"}}),
              (nlohmann::json{{"exitCode", 1}, {"output", ""}}));
}

TEST_F(SignListenerTest, OutputLargerThanThePipeArrivesWhole) {
    // 200 KB before exiting: an application blocked on a full pipe would never end.
    WriteFakeApplication(_program.Path(), "head -c 204800 /dev/zero | tr '\\0' 'x'; exit 7");
    // A Linux pipe holds 65536 bytes by default, so 204800 fills it more than three times. The
    // output has to be read while the application still runs, not after its exit.
    const auto reply = Sign({{"pdfFileName", "ABCDEFGHIJ012345_.pdf"}});
    EXPECT_EQ(reply["exitCode"], 7);
    EXPECT_EQ(reply["output"].get<std::string>(), std::string(204800, 'x'));
}

TEST_F(SignListenerTest, OutputIsReadAsUtf8) {
    // \377 is octal for the byte 0xFF, which never occurs in UTF-8. It comes back as U+FFFD (EF BF
    // BD), and the text and line ends around it are kept.
    WriteFakeApplication(_program.Path(), "printf 'Ký số\\n\\377\\n'");
    EXPECT_EQ(Sign({{"pdfFileName", "ABCDEFGHIJ012345_.pdf"}})["output"], "Ký số\n\xEF\xBF\xBD\n");
}

TEST_F(SignListenerTest, ExitCodeOfAKilledApplicationIs128PlusSignal) {
    // $$ is the shell's own process id, so the application ends by signal and has no exit code of
    // its own. SIGTERM is 15, which gives 143.
    WriteFakeApplication(_program.Path(), "kill -TERM $$");
    EXPECT_EQ(Sign({{"pdfFileName", "ABCDEFGHIJ012345_.pdf"}})["exitCode"], 128 + SIGTERM);
}

// The unnamed namespace keeps this type apart from the one of the same name in the startup
// argument tests.
struct ArgumentCase {
    const char* Name;
    nlohmann::json Request;
    bool WithImage;
};

// Adds only WithParamInterface, because SignListenerTest already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class SignArguments : public SignListenerTest,
                      public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(SignArguments, PdfPathThenSigAndImageOnlyWhenGiven) {
    WriteFakeApplication(_program.Path(), "exit 0");
    Sign(GetParam().Request);
    // The request names a bare file, but the application is given the full path in the exchange
    // folder.
    std::vector<std::string> expected{(_exchange / "ABCDEFGHIJ012345_.pdf").string()};
    if (GetParam().WithImage) {
        expected.push_back("--sig");
        expected.push_back((_exchange / "KLMNOPQRST678901_.png").string());
    }
    EXPECT_EQ(ArgumentsSeen(), expected);
}

// A missing, empty or null image name all mean "no image", and then --sig is left out as well. The
// last row also shows that an unknown key does no harm.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignArguments,
    ::testing::Values(ArgumentCase{"NoImageKey", {{"pdfFileName", "ABCDEFGHIJ012345_.pdf"}}, false},
                      ArgumentCase{"EmptyImage",
                                   {{"pdfFileName", "ABCDEFGHIJ012345_.pdf"},
                                    {"signatureImageFileName", ""}},
                                   false},
                      ArgumentCase{"NullImage",
                                   {{"pdfFileName", "ABCDEFGHIJ012345_.pdf"},
                                    {"signatureImageFileName", nullptr}},
                                   false},
                      ArgumentCase{"WithImage",
                                   {{"pdfFileName", "ABCDEFGHIJ012345_.pdf"},
                                    {"signatureImageFileName", "KLMNOPQRST678901_.png"},
                                    {"unknown", 1}},
                                   true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SignListenerTest, NamesWithSpacesQuotesAndDashesStayWholeArguments) {
    // No shell and no command-line quoting: what the page names is one argument each.
    const std::string pdf = "-- \"x\" $(touch pwned) 'a'.pdf";
    // An image named like the option itself. As it is passed by full path, it cannot be mistaken
    // for the option.
    const std::string image = "--sig";
    WriteFile(_exchange / pdf, "%PDF");
    WriteFile(_exchange / image, "img");
    WriteFakeApplication(_program.Path(), "exit 0");
    Sign({{"pdfFileName", pdf}, {"signatureImageFileName", image}});
    // Exactly three arguments: the PDF path, the option, and an image path that ends in the
    // option's own text.
    EXPECT_EQ(ArgumentsSeen(), (std::vector<std::string>{(_exchange / pdf).string(), "--sig",
                                                         (_exchange / image).string()}));
    EXPECT_FALSE(fs::exists(_exchange / "pwned"));
}

TEST_F(SignListenerTest, FullPathInsideTheExchangeFolderIsAccepted) {
    WriteFakeApplication(_program.Path(), "exit 0");
    Sign({{"pdfFileName", (_exchange / "ABCDEFGHIJ012345_.pdf").string()}});
    EXPECT_EQ(ArgumentsSeen(),
              (std::vector<std::string>{(_exchange / "ABCDEFGHIJ012345_.pdf").string()}));
}

// The application itself tells the page that an uploaded name is not there (exit code 4,
// "File does not exist."); pages rely on that answer.
TEST_F(SignListenerTest, MissingNameInsideTheExchangeFolderIsHandedToTheApplication) {
    WriteFakeApplication(_program.Path(), "printf 'File does not exist.\\r\\n'; exit 4");
    for (const nlohmann::json& request :
         {nlohmann::json{{"pdfFileName", "NOTUPLOADED00000_.pdf"}},
          nlohmann::json{{"pdfFileName", "ABCDEFGHIJ012345_.pdf"},
                         {"signatureImageFileName", "NOTUPLOADED00001_.png"}}}) {
        // The file left by the previous request would otherwise pass for evidence that this one
        // started the application.
        fs::remove(_program / "args.txt");
        const nlohmann::json reply = Sign(request);
        EXPECT_EQ(reply, (nlohmann::json{{"exitCode", 4}, {"output", "File does not exist.\r\n"}}))
            << request.dump();
        const std::vector<std::string> args = ArgumentsSeen();
        // Must stop the test when empty, since back() on an empty vector is undefined.
        ASSERT_FALSE(args.empty()) << request.dump();
        // The last argument is the image path when the request has one, otherwise the PDF path.
        // value() falls back to the PDF name, so the first request expects NOTUPLOADED00000_.pdf
        // and the second NOTUPLOADED00001_.png.
        EXPECT_EQ(args.back(),
                  (_exchange / request.value("signatureImageFileName",
                                             request["pdfFileName"].get<std::string>()))
                      .string());
    }
}

// $OUTSIDE in a name stands for a temporary folder whose path is known only at run time. An empty
// ImageName leaves the key out of the request, whereas an empty PdfName is sent as it is.
struct RefusedCase {
    const char* Name;
    std::string PdfName;
    std::string ImageName;
};

class RefusedNames : public SignListenerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedNames, FailBeforeAnythingStarts) {
    const TempDir outside("outside");
    WriteFile(outside / "secret.pdf", "%PDF");
    // Both links lie inside the exchange folder by name but lead out of it, so a check on the
    // path's text alone would accept them. Creating a link throws if its name is taken, so each
    // case needs an exchange folder without the links of an earlier one.
    fs::create_symlink(outside / "secret.pdf", _exchange / "LINKLINKLINKLINK_.pdf");
    // Exists and has a fitting name, but is a folder and not a file.
    fs::create_directory(_exchange / "folder.pdf");
    fs::create_directory_symlink(outside.Path(), _exchange / "LINKDIR");
    WriteFakeApplication(_program.Path(), "exit 0");

    auto substitute = [&](std::string name) {
        const std::string marker = "$OUTSIDE";
        if (const auto at = name.find(marker); at != std::string::npos)
            name.replace(at, marker.size(), outside.Path().string());
        return name;
    };
    nlohmann::json request{{"pdfFileName", substitute(GetParam().PdfName)}};
    if (!GetParam().ImageName.empty())
        request["signatureImageFileName"] = substitute(GetParam().ImageName);

    SignListener listener(_program.Path());
    try {
        listener.ProcessAsync(Request(request.dump()), {});
        FAIL() << "accepted " << request.dump();
    } catch (const std::runtime_error& failure) {
        // Each refusal carries the same words, whether the name is missing, a folder or outside
        // the exchange folder.
        EXPECT_NE(std::string(failure.what()).find("does not exist"), std::string::npos)
            << failure.what();
    }
    // A refusal that came after the launch would leave args.txt behind.
    EXPECT_FALSE(Started());
}

// "../Velloran/../../x.pdf" steps back down once but reduces to "../../x.pdf". The name behind
// LINKDIR does not exist, so its existing parent has to be resolved to see that it leads out. The
// image rows use a valid PDF, so only the image can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNames,
    ::testing::Values(
        RefusedCase{"ParentStep", "../outside/secret.pdf", ""},
        RefusedCase{"ParentStepBackIn", "../Velloran/../../x.pdf", ""},
        RefusedCase{"FullPathElsewhere", "$OUTSIDE/secret.pdf", ""},
        RefusedCase{"EtcPasswd", "/etc/passwd", ""}, RefusedCase{"TheFolderItself", ".", ""},
        RefusedCase{"EmptyName", "", ""}, RefusedCase{"SubFolder", "folder.pdf", ""},
        RefusedCase{"MissingBehindALinkLeadingOut", "LINKDIR/NEW00000000000_.pdf", ""},
        RefusedCase{"MissingOutside", "../NOTUPLOADED00000_.pdf", ""},
        RefusedCase{"LinkPointingOutside", "LINKLINKLINKLINK_.pdf", ""},
        RefusedCase{"ImageOutside", "ABCDEFGHIJ012345_.pdf", "$OUTSIDE/secret.pdf"},
        RefusedCase{"ImageClimbsOut", "ABCDEFGHIJ012345_.pdf", "../../../../etc/hostname"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ArgumentNull selects the expected exception: true for ArgumentNullException, whose parameter
// name must equal ExpectedText, false for JsonException, whose message need only contain it.
struct BadDataCase {
    const char* Name;
    std::optional<std::string> Data;
    const char* ExpectedText;  // part of the failure's text
    bool ArgumentNull;
};

class BadData : public SignListenerTest, public ::testing::WithParamInterface<BadDataCase> {};

TEST_P(BadData, FailsWithTheReadersTextAndStartsNothing) {
    WriteFakeApplication(_program.Path(), "exit 0");
    SignListener listener(_program.Path());
    // The type thrown picks the handler, and each handler checks the flag, so the right text in
    // the wrong exception still fails.
    try {
        listener.ProcessAsync(Request(GetParam().Data), {});
        FAIL() << "accepted";
    } catch (const ArgumentNullException& failure) {
        EXPECT_TRUE(GetParam().ArgumentNull) << failure.what();
        EXPECT_EQ(failure.ParamName(), GetParam().ExpectedText);
    } catch (const JsonException& failure) {
        EXPECT_FALSE(GetParam().ArgumentNull) << failure.what();
        EXPECT_THAT(failure.what(), ::testing::HasSubstr(GetParam().ExpectedText));
    }
    EXPECT_FALSE(Started());
}

// Absent data is read as empty text and gives a syntax error, while the JSON text null counts as a
// null argument. In the same way a missing or null pdfFileName is a null argument, but one of the
// wrong type is a JSON error naming the key.
INSTANTIATE_TEST_SUITE_P(
    Data, BadData,
    ::testing::Values(
        BadDataCase{"JsonNull", "null", "Data", true},
        BadDataCase{"Absent", std::nullopt,
                    "syntax error while parsing value - unexpected end of input", false},
        BadDataCase{"NotJson", "pdfFileName=a.pdf",
                    "syntax error while parsing value - invalid literal; last read: 'p'", false},
        BadDataCase{"Array", R"(["a.pdf"])", "object", false},
        BadDataCase{"PdfAbsent", R"({"signatureImageFileName":"x.png"})", "pdfFileName", true},
        BadDataCase{"PdfNull", R"({"pdfFileName":null})", "pdfFileName", true},
        BadDataCase{"PdfNotString", R"({"pdfFileName":12})", "pdfFileName", false},
        BadDataCase{"ImageNotString",
                    R"({"pdfFileName":"ABCDEFGHIJ012345_.pdf","signatureImageFileName":true})",
                    "signatureImageFileName", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SignListenerTest, MissingApplicationFailsWithTheSystemsError) {
    // No fake application is written here, so the program folder is empty and the valid request
    // fails only at the launch.
    SignListener listener(_program.Path());
    try {
        listener.ProcessAsync(Request(R"({"pdfFileName":"ABCDEFGHIJ012345_.pdf"})"), {});
        FAIL() << "started a missing program";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory) << failure.what();
        // The page learns what failed, not where the program lives.
        EXPECT_STREQ(failure.what(), "Cannot start Velloran.GUI: No such file or directory");
    }
}

TEST_F(SignListenerTest, CancelledServiceStopsWaitingAndLeavesTheApplicationRunning) {
    // The process id is also put in place by a rename, so it is never read half written. The loop
    // then runs for about 30 seconds (300 times 0.1), far longer than the test needs.
    WriteFakeApplication(_program.Path(),
                         "echo $$ > \"$dir/pid.tmp\"; mv \"$dir/pid.tmp\" \"$dir/pid\"\n"
                         "i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; exit 0");
    CancellationSource service;
    // ProcessAsync blocks this thread until the application ends or the token is cancelled, so the
    // cancelling has to come from another one.
    std::thread canceller([&] {
        // With the time limit the token is cancelled even if the application never starts, so
        // neither the call below nor the join can wait forever.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(_program / "pid") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        service.Cancel();
    });
    SignListener listener(_program.Path());
    EXPECT_THROW(listener.ProcessAsync(Request(R"({"pdfFileName":"ABCDEFGHIJ012345_.pdf"})"),
                                       service.Token()),
                 OperationCanceledException);
    canceller.join();

    const pid_t pid = std::stoi(ReadFile(_program / "pid"));
    // Leaves time for a signal sent along with the cancellation to take effect before the check.
    std::this_thread::sleep_for(200ms);
    // Signal 0 delivers nothing and only asks whether the process id still exists. The SIGKILL
    // afterwards ends the loop, which would otherwise outlive the test.
    EXPECT_EQ(::kill(pid, 0), 0) << "the application was ended with the wait";
    ::kill(pid, SIGKILL);
}

TEST_F(SignListenerTest, ProgramFolderDefaultsToTheServicesOwnFolder) {
    // The test executable's folder holds no signing application.
    SignListener listener;
    try {
        // The request itself is valid, so the failure comes from the launch and shows which folder
        // was tried.
        listener.ProcessAsync(Request(R"({"pdfFileName":"ABCDEFGHIJ012345_.pdf"})"), {});
        FAIL() << "started something";
    } catch (const std::system_error& failure) {
        // The path it tried goes to the log only, never to the page.
        const std::string tried = (Utils::GetCurrentDir() / "Velloran.GUI").string();
        EXPECT_EQ(std::string(failure.what()).find(tried), std::string::npos) << failure.what();
        // Log entries are written in the background, so the file is read only once they have
        // drained.
        ASSERT_TRUE(AppLogger::WaitForDrain(5000));
        EXPECT_NE(ReadFile(Utils::GetDataDir() / "Logs" / "1.log").find(tried), std::string::npos);
    }
}

}  // namespace
}  // namespace Velloran::Daemon
