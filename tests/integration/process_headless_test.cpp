// Interactive programs through `velquor --headless`: their output and exit
// as "process-output" events, their input, termination, replacement under
// the same id, and their end with the app.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/error_of.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/toolchains.hpp"
#include "headless_process.hpp"
#include "process_gone.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::error_of;
using velquor::testing::HeadlessProcess;
namespace vt = velquor::testing;
namespace fs = std::filesystem;

const std::string kFffd = "\xEF\xBF\xBD";

// The event name is checked first because payloads differ: that of compiler_download_progress has
// no session_id, so the lookup would have nothing to point to.
bool is_output(const json::Value& e, const std::string& session, const std::string& type) {
    if (e.find("event")->as_string() != "process-output") return false;
    const json::Value& p = *e.find("payload");
    return p.find("session_id")->as_string() == session && p.find("output_type")->as_string() == type;
}

// The data of a session's events of one type, joined.
std::string output_of(const std::vector<json::Value>& events, const std::string& session, const std::string& type) {
    // Pieces are joined in the order of the events, so a check on the result holds wherever the
    // output was split. With no matching event the result is empty.
    std::string out;
    for (const json::Value& e : events)
        if (is_output(e, session, type)) out += e.find("payload")->find("data")->as_string();
    return out;
}

int count_of(const std::vector<json::Value>& events, const std::string& session, const std::string& type) {
    int n = 0;
    for (const json::Value& e : events) n += is_output(e, session, type);
    return n;
}

// Each test gets its own folder and its own app. Requests go through call, and the wait helpers
// look at all events since the start, so an id used twice keeps its earlier output.
class ProcessHeadless : public ::testing::Test {
protected:
    void SetUp() override { vt::install_fixture_toolchains(dir.path() / "data", {"gcc", "java", "python"}); }

    json::Value call(const std::string& cmd, json::Object args) { return p.call(cmd, std::move(args), 120s); }
    void start(const std::string& session, const std::string& language, const std::string& code) {
        // A successful start answers with ok set to null. ASSERT_NE returns from this helper only,
        // not from the test, so after a failed start the test goes on to its next step.
        const json::Value a = call("run_code_interactive", {{"language", language}, {"code", code}, {"sessionId", session}});
        ASSERT_NE(a.find("ok"), nullptr) << json::write(a);
        EXPECT_TRUE(a.find("ok")->is_null());
    }
    // The whole output so far must equal the text, not merely contain it: after a prompt "n? " and
    // an answer, waiting for "42\n" would not succeed, while "n? 42\n" would.
    bool wait_output(const std::string& session, const std::string& type, const std::string& text) {
        return p.wait_for_events([&](const auto& ev) { return output_of(ev, session, type) == text; });
    }
    // At least this many, so output that runs ahead still counts. Lines of an earlier program
    // under the same id count too.
    bool wait_output_lines(const std::string& session, int lines) {
        return p.wait_for_events([&](const auto& ev) {
            const std::string out = output_of(ev, session, "stdout");
            return std::count(out.begin(), out.end(), '\n') >= lines;
        });
    }

    // Must stay above p: members are built in this order, and p takes its path from dir. They are
    // destroyed in reverse, so the folder outlives p.
    vt::TempDir dir;
    HeadlessProcess p{dir.path()};
};

TEST_F(ProcessHeadless, PromptInputAndExitCode) {
    start("py", "python", "name = input('Name? ')\nprint('Hello ' + name)\nimport sys\nsys.exit(3)");
    // The prompt has no line end: it comes on its own, before any input.
    ASSERT_TRUE(wait_output("py", "stdout", "Name? ")) << p.stderr_text();
    const std::vector<json::Value> before = p.events();
    // Finds the first stdout event: once it is set, later matches leave it alone. With matches at
    // 2 and 5 it stays 2; with none it stays -1 and the assertion after the loop stops the test.
    int first = -1;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (is_output(before[i], "py", "stdout")) first = first < 0 ? static_cast<int>(i) : first;
    ASSERT_GE(first, 0);
    // The wait above would also accept "Na" followed by "me? "; this demands the prompt in a
    // single event.
    EXPECT_EQ(before[first].find("payload")->find("data")->as_string(), "Name? ");
    // Comparing the written JSON fixes the key names, their order and the absence of further keys.
    EXPECT_EQ(json::write(*before[first].find("payload")),
              R"({"session_id":"py","output_type":"stdout","data":"Name? "})");

    // The text sent has no line end, while input() reads up to one, so completing the line is left
    // to the app.
    const json::Value sent = call("send_process_input", {{"sessionId", "py"}, {"input", "Ada"}});
    EXPECT_TRUE(sent.find("ok") && sent.find("ok")->is_null()) << json::write(sent);
    ASSERT_TRUE(wait_output("py", "exit", "Process exited with code: 3\n"));
    const std::vector<json::Value> ev = p.events();
    EXPECT_EQ(output_of(ev, "py", "stdout"), "Name? Hello Ada\n");
    EXPECT_EQ(count_of(ev, "py", "exit"), 1);
    // The exit comes after the last output.
    EXPECT_TRUE(is_output(ev.back(), "py", "exit")) << json::write(ev.back());
    // Once the exit event is out, the id is no longer known, and both calls fail with the same
    // message.
    EXPECT_EQ(error_of(call("send_process_input", {{"sessionId", "py"}, {"input", "x"}})),
              "Process session not found: py");
    EXPECT_EQ(error_of(call("terminate_process", {{"sessionId", "py"}})), "Process session not found: py");
}

TEST_F(ProcessHeadless, OutputPiecesAndStreams) {
    // A character cut between two writes is carried over; a bad byte is U+FFFD.
    start("utf", "python",
          "import sys, time\nb = sys.stdout.buffer\nb.write(b'\\xc3'); b.flush(); time.sleep(0.2)\n"
          "b.write(b'\\xa9 a\\xffb\\n'); b.flush()\nsys.stderr.write('warn\\n')");
    // Many lines at once, then the end: every line before the exit event.
    start("many", "python", "for i in range(3000): print(i)");
    // 10,000 bytes without a line end: pieces of more than 4096 bytes.
    start("wide", "python", "import sys\nsys.stdout.write('x' * 10000)");
    ASSERT_TRUE(p.wait_for_events([](const auto& ev) {
        return count_of(ev, "utf", "exit") + count_of(ev, "many", "exit") + count_of(ev, "wide", "exit") == 3;
    }));
    const std::vector<json::Value> ev = p.events();
    // C3 and A9 are written 0.2 seconds apart and must still join to one character. FF never
    // occurs in UTF-8, so it alone becomes U+FFFD, and the b after it survives.
    EXPECT_EQ(output_of(ev, "utf", "stdout"), "\xC3\xA9 a" + kFffd + "b\n");
    EXPECT_EQ(output_of(ev, "utf", "stderr"), "warn\n");
    std::string expect;
    for (int i = 0; i < 3000; ++i) expect += std::to_string(i) + "\n";
    EXPECT_EQ(output_of(ev, "many", "stdout"), expect);
    // Both start at -1, so a missing exit would fail the comparison below: no index is less than
    // -1.
    int last_output = -1, exit_at = -1;
    for (std::size_t i = 0; i < ev.size(); ++i) {
        if (is_output(ev[i], "many", "stdout")) last_output = static_cast<int>(i);
        if (is_output(ev[i], "many", "exit")) exit_at = static_cast<int>(i);
    }
    EXPECT_LT(last_output, exit_at);
    EXPECT_EQ(output_of(ev, "wide", "stdout"), std::string(10000, 'x'));
    std::vector<std::size_t> sizes;
    for (const json::Value& e : ev)
        if (is_output(e, "wide", "stdout")) sizes.push_back(e.find("payload")->find("data")->as_string().size());
    // At least two pieces show that the text was not held back until the end. Only the last may be
    // short: two pieces of at least 4097 bytes leave at most 1806 of the 10000, so there can be
    // three at most.
    ASSERT_GE(sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GT(sizes[i], 4096u);
}

TEST_F(ProcessHeadless, BulkOutputArrivesWholeInBoundedPieces) {
    // Most of a megabyte of lines with two-byte characters, which reads of
    // 8192 bytes cut now and then, and a last prompt without a line end.
    start("bulk", "python",
          "import os\nfor i in range(20000): os.write(1, ('%05d \u00e9 ' % i + 'x' * (i % 50) + '\\n').encode())\n"
          "os.write(1, b'done? ')\n");
    ASSERT_TRUE(p.wait_for_events([](const auto& ev) { return count_of(ev, "bulk", "exit") == 1; }));
    // Rebuilds the program's output as UTF-8 bytes; for i = 3 that is "00003 é xxx\n". A line has
    // 10 bytes besides the x's, which average 24.5, so 20000 lines make 690,000 bytes, and the
    // prompt adds 6.
    std::string expect;
    for (int i = 0; i < 20000; ++i) {
        char head[8];
        std::snprintf(head, sizeof head, "%05d", i);
        expect += std::string(head) + " \xC3\xA9 " + std::string(static_cast<std::size_t>(i % 50), 'x') + "\n";
    }
    expect += "done? ";
    const std::vector<json::Value> ev = p.events();
    // EXPECT_TRUE in place of EXPECT_EQ keeps a failure from printing both long texts; only the
    // size is shown.
    EXPECT_TRUE(output_of(ev, "bulk", "stdout") == expect) << output_of(ev, "bulk", "stdout").size() << " bytes";
    for (const json::Value& e : ev) {
        if (!is_output(e, "bulk", "stdout")) continue;
        // 4096 pending bytes and one read of 8192, plus a carried character.
        const std::string& data = e.find("payload")->find("data")->as_string();
        // A UTF-8 character has at most four bytes, so an unfinished one carries over at most
        // three.
        EXPECT_LE(data.size(), 12288u + 3u);
        EXPECT_EQ(data.find(kFffd), std::string::npos);
    }
}

TEST_F(ProcessHeadless, TerminateReplaceAndCase) {
    // Never ends by itself, and prints its pid so the test can watch the process from outside the
    // app. The flush puts the line out before the endless loop starts.
    const std::string sleeper = "import os, time\nprint(os.getpid(), flush=True)\nwhile True: time.sleep(1)";
    start("t", "python", sleeper);
    ASSERT_TRUE(wait_output_lines("t", 1));
    const pid_t t_pid = std::stoi(output_of(p.events(), "t", "stdout"));
    const json::Value ended = call("terminate_process", {{"sessionId", "t"}});
    EXPECT_TRUE(ended.find("ok") && ended.find("ok")->is_null()) << json::write(ended);
    EXPECT_TRUE(vt::process_gone(t_pid));
    EXPECT_EQ(error_of(call("terminate_process", {{"sessionId", "t"}})), "Process session not found: t");
    EXPECT_EQ(error_of(call("send_process_input", {{"sessionId", "t"}, {"input", "x"}})),
              "Process session not found: t");

    // A second start under an id in use: the first program is killed.
    start("r", "python", sleeper);
    ASSERT_TRUE(wait_output_lines("r", 1));
    const pid_t first = std::stoi(output_of(p.events(), "r", "stdout"));
    start("r", "python", "import os\nprint(os.getpid(), flush=True)\nprint('echo: ' + input())");
    // The first program's pid line is still in the joined output, so the second program's is line
    // two.
    ASSERT_TRUE(wait_output_lines("r", 2));
    EXPECT_TRUE(vt::process_gone(first));
    EXPECT_NE(call("send_process_input", {{"sessionId", "r"}, {"input", "hi"}}).find("ok"), nullptr);
    ASSERT_TRUE(p.wait_for_events([](const auto& ev) { return count_of(ev, "r", "exit") == 1; }));
    // Searched for, not compared whole, because the output also holds two pids that differ from
    // run to run.
    EXPECT_NE(output_of(p.events(), "r", "stdout").find("echo: hi\n"), std::string::npos);

    // Ids are compared byte for byte.
    start("Case", "python", "print(input())");
    // The program under "Case" is still waiting for input here, so a lookup that ignored case
    // would find it and deliver the x.
    EXPECT_EQ(error_of(call("send_process_input", {{"sessionId", "case"}, {"input", "x"}})),
              "Process session not found: case");
    EXPECT_NE(call("send_process_input", {{"sessionId", "Case"}, {"input", "x"}}).find("ok"), nullptr);

    // A program that ends later than the terminated one: by its exit event
    // the terminated one's monitor has long stopped, without an event.
    ASSERT_TRUE(p.wait_for_events([](const auto& ev) { return count_of(ev, "Case", "exit") == 1; }));
    EXPECT_EQ(count_of(p.events(), "t", "exit"), 0);
    EXPECT_EQ(count_of(p.events(), "r", "exit"), 1);  // the replaced program's end is never told
}

TEST_F(ProcessHeadless, CompiledLanguagesAndFailures) {
    start("c", "C",
          "#include <stdio.h>\nint main(void) { int n; printf(\"n? \"); if (scanf(\"%d\", &n) == 1) "
          "printf(\"%d\\n\", n * 2); return 0; }");
    // The program neither flushes nor ends its prompt with a line end, and scanf blocks until
    // input comes. C's stdout normally holds such text back when it is not a terminal, so this
    // wait depends on the output being unbuffered.
    ASSERT_TRUE(wait_output("c", "stdout", "n? "));
    EXPECT_NE(call("send_process_input", {{"sessionId", "c"}, {"input", "21"}}).find("ok"), nullptr);
    ASSERT_TRUE(wait_output("c", "exit", "Process exited with code: 0\n"));
    EXPECT_EQ(output_of(p.events(), "c", "stdout"), "n? 42\n");

    // C++ prompts through printf as well as through std::cout.
    start("cpp", "cpp",
          "#include <cstdio>\n#include <iostream>\nint main() { int n; std::printf(\"n? \"); "
          "if (std::scanf(\"%d\", &n) == 1) std::cout << n + 1 << \"\\n\"; }");
    ASSERT_TRUE(wait_output("cpp", "stdout", "n? "));
    EXPECT_NE(call("send_process_input", {{"sessionId", "cpp"}, {"input", "41"}}).find("ok"), nullptr);
    ASSERT_TRUE(wait_output("cpp", "exit", "Process exited with code: 0\n"));
    EXPECT_EQ(output_of(p.events(), "cpp", "stdout"), "n? 42\n");
    start("cpp-bare", "cpp",
          "extern \"C\" int printf(const char *, ...);\nextern \"C\" int getchar();\n"
          "int main() { printf(\"k? \"); int c = getchar(); printf(\"%c!\\n\", c); }");
    // This source includes no header at all, so the prompt's early arrival can't depend on one the
    // program brings in.
    ASSERT_TRUE(wait_output("cpp-bare", "stdout", "k? "));
    EXPECT_NE(call("send_process_input", {{"sessionId", "cpp-bare"}, {"input", "z"}}).find("ok"), nullptr);
    ASSERT_TRUE(wait_output("cpp-bare", "exit", "Process exited with code: 0\n"));
    EXPECT_EQ(output_of(p.events(), "cpp-bare", "stdout"), "k? z!\n");

    // Output is unbuffered without <stdio.h> too: the prompt comes before any input.
    start("bare", "c",
          "int printf(const char *, ...);\nint getchar(void);\n"
          "int main(void) { printf(\"k? \"); int c = getchar(); printf(\"%c!\\n\", c); return 0; }");
    ASSERT_TRUE(wait_output("bare", "stdout", "k? "));
    EXPECT_NE(call("send_process_input", {{"sessionId", "bare"}, {"input", "z"}}).find("ok"), nullptr);
    ASSERT_TRUE(wait_output("bare", "exit", "Process exited with code: 0\n"));
    EXPECT_EQ(output_of(p.events(), "bare", "stdout"), "k? z!\n");

    start("j", "java",
          "import java.util.Scanner;\npublic class Main { public static void main(String[] a) {\n"
          "System.out.print(\"who? \"); System.out.flush(); String s = new Scanner(System.in).nextLine();\n"
          "System.out.println(\"hi \" + s); System.exit(-1); } }");
    ASSERT_TRUE(wait_output("j", "stdout", "who? "));
    EXPECT_NE(call("send_process_input", {{"sessionId", "j"}, {"input", "Bo"}}).find("ok"), nullptr);
    // Only the low eight bits of an exit status reach the parent, so System.exit(-1) is seen as
    // 255.
    ASSERT_TRUE(wait_output("j", "exit", "Process exited with code: 255\n"));
    EXPECT_EQ(output_of(p.events(), "j", "stdout"), "who? hi Bo\n");

    // A package and a non-public class with main: started by its full name.
    start("jp", "java",
          "package demo;\nclass Data {}\nfinal class Hello { public static void main(String[] a) {\n"
          "System.out.println(Hello.class.getName()); } }");
    // Data comes first but has no main, so starting the first class would fail. getName includes
    // the package, which shows that the class was loaded as demo.Hello.
    ASSERT_TRUE(wait_output("jp", "exit", "Process exited with code: 0\n"));
    EXPECT_EQ(output_of(p.events(), "jp", "stdout"), "demo.Hello\n");

    start("crash", "c", "#include <signal.h>\n#include <stdio.h>\nint main(void) { raise(SIGSEGV); return 0; }");
    // Death by a signal is told as the negative signal number, apart from the exit codes 0 to 255.
    // SIGSEGV is 11 on Linux, hence -11.
    ASSERT_TRUE(wait_output("crash", "exit", "Process exited with code: -11\n"));

    EXPECT_EQ(error_of(call("run_code_interactive", {{"language", "cobol"}, {"code", "x"}, {"sessionId", "u"}})),
              "Unknown language: cobol");
    const std::string broken =
        error_of(call("run_code_interactive", {{"language", "c"}, {"code", "int main(void) { return x; }"},
                                               {"sessionId", "b"}}));
    // The prefix is expected twice. What follows is the compiler's own text, which differs between
    // compilers, so only the start is compared.
    EXPECT_TRUE(broken.starts_with("Compilation failed: Compilation failed:\n")) << broken;
    // PHP is not installed here: the download notice, then the installer's
    // refusal (no digest can hold for PHP's download).
    EXPECT_EQ(error_of(call("run_code_interactive", {{"language", "PHP"}, {"code", "<?php echo 1;"},
                                                      {"sessionId", "php"}})),
              "Failed to install compiler: PHP can't be installed safely on this computer: its download has no "
              "fixed checksum");
    // Other progress events may be present, so one exact match anywhere is enough. The message has
    // the name in lower case, while the language field repeats it as it was sent.
    bool notice = false;
    for (const json::Value& e : p.events())
        if (e.find("event")->as_string() == "compiler_download_progress")
            notice = notice || json::write(*e.find("payload")) ==
                     R"({"stage":"checking","message":"php compiler not found, starting download...","progress":0,"language":"PHP"})";
    EXPECT_TRUE(notice);
    // A start that failed to compile must leave no session under its id.
    EXPECT_EQ(error_of(call("send_process_input", {{"sessionId", "b"}, {"input", "x"}})),
              "Process session not found: b");
}

TEST_F(ProcessHeadless, ProgramsStillRunningEndWithTheApp) {
    start("left", "python", "import os, time\nprint(os.getpid(), flush=True)\nwhile True: time.sleep(1)");
    ASSERT_TRUE(wait_output_lines("left", 1));
    const pid_t pid = std::stoi(output_of(p.events(), "left", "stdout"));
    // No terminate_process is sent: closing the app's input is what ends it, and the endless
    // program has to end with it.
    p.close_input();
    ASSERT_TRUE(p.wait_exit().has_value());
    EXPECT_TRUE(vt::process_gone(pid));
}

// What a session puts in the scratch folder (its source, its program, Java's
// folder) goes when the session ends, however it ends; a run that fails to
// compile leaves nothing either. The app's end takes its whole temp folder.
TEST_F(ProcessHeadless, EachSessionsFilesLeaveTheScratchFolderWithIt) {
    const fs::path temp = p.temp_dir();
    const fs::path scratch = temp / "lumetra-compiler";
    auto left = [&] {
        std::vector<std::string> names;
        // With an error code the iteration does not throw: a missing folder, or an error during
        // the walk, just ends the loop. A missing scratch folder therefore counts as empty.
        std::error_code ec;
        for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    };
    auto emptied = [&] {  // a replaced session's files go with no event to wait for
        return vt::eventually([&] { return left().empty(); }, 20s, 20ms);
    };
    const std::string sleeper = "import time\nprint('up', flush=True)\nwhile True: time.sleep(1)";

    start("c", "c", "#include <stdio.h>\nint main(void) { puts(\"c\"); return 0; }");
    ASSERT_TRUE(wait_output("c", "exit", "Process exited with code: 0\n"));
    // Checked at once, without polling: the files must be gone by the time the exit event is seen.
    EXPECT_EQ(left(), std::vector<std::string>{});
    start("java", "java", "public class Hi { public static void main(String[] a) { System.out.println(\"hi\"); } }");
    ASSERT_TRUE(wait_output("java", "exit", "Process exited with code: 0\n"));
    EXPECT_EQ(left(), std::vector<std::string>{});

    start("t", "python", sleeper);
    ASSERT_TRUE(wait_output("t", "stdout", "up\n"));
    // This also shows that left() looks in the right folder, since a wrong path would give an
    // empty list and let the other checks pass.
    EXPECT_EQ(left().size(), 1u) << "a running session keeps its source";
    EXPECT_NE(call("terminate_process", {{"sessionId", "t"}}).find("ok"), nullptr);
    // Again no polling: the files must be gone by the time terminate_process has answered.
    EXPECT_EQ(left(), std::vector<std::string>{});

    start("r", "python", sleeper);
    ASSERT_TRUE(wait_output("r", "stdout", "up\n"));
    start("r", "c", "int main(void) { return 4; }");
    ASSERT_TRUE(wait_output("r", "exit", "Process exited with code: 4\n"));
    // Both the replaced Python source and the second program's files must go.
    EXPECT_TRUE(emptied()) << left().size() << " files left";

    const json::Value failed =
        call("run_code_interactive", {{"language", "c"}, {"code", "int main(void) { oops }"}, {"sessionId", "f"}});
    EXPECT_TRUE(error_of(failed).starts_with("Compilation failed: ")) << json::write(failed);
    // A failed compile has no exit event to wait for, so its cleanup must be done when the call
    // answers.
    EXPECT_EQ(left(), std::vector<std::string>{});

    // This session is left running, so its source is still in the scratch folder when the app is
    // told to end.
    start("end", "python", sleeper);
    ASSERT_TRUE(wait_output("end", "stdout", "up\n"));
    p.close_input();
    ASSERT_TRUE(p.wait_exit().has_value());
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
