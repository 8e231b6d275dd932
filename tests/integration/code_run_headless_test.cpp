// Learners' programs in all seven languages through `velquor --headless`,
// batch (run_code) and offline (offline_code_run), over fixture toolchains
// that wrap the system's compilers and interpreters.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "fixtures/toolchains.hpp"
#include "headless_process.hpp"
#include "process_gone.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;
namespace fs = std::filesystem;

// The UTF-8 bytes of U+FFFD, the replacement character expected where a program writes the lone
// byte 0xff.
const std::string kFffd = "\xEF\xBF\xBD";
// Two MiB, 2 × 1024 × 1024. The "big" programs write 5000 lines of 1001 bytes, 5,005,000 in total,
// so the output surely runs past it.
constexpr std::size_t kCap = 2097152;

// The programs of the table, per language.
struct Programs {
    // The table below fills these by position and they share one type, so two swapped programs
    // would still compile. `fork_and_loop` prints the process id of a child that sleeps 1000
    // seconds and then runs on, which lets a test look for that child later.
    std::string echo, exit3, broken, loop, big, bad_utf8, fork_and_loop;
};

// Built at the first call and kept until the process ends, so references to its entries stay
// valid.
const std::map<std::string, Programs>& programs() {
    static const std::map<std::string, Programs> m = {
        {"c",
         {R"(#include <stdio.h>
int main(void) { char b[100]; if (fgets(b, sizeof b, stdin)) printf("got: %s", b); return 0; })",
          R"(#include <stdio.h>
int main(void) { fprintf(stderr, "bad\n"); printf("out\n"); return 3; })",
          "int main(void) { return x; }",
          R"(#include <stdio.h>
#include <unistd.h>
int main(void) { printf("start\n"); fflush(stdout); for (;;) sleep(1); })",
          R"(#include <stdio.h>
#include <string.h>
int main(void) { static char l[1001]; memset(l, 'x', 1000); l[1000] = '\n';
  for (int i = 0; i < 5000; i++) fwrite(l, 1, sizeof l, stdout); return 0; })",
          R"(#include <stdio.h>
int main(void) { fputs("a\xff" "b\n", stdout); return 0; })",
          R"(#include <stdio.h>
#include <unistd.h>
int main(void) { pid_t p = fork(); if (p == 0) { execlp("sleep", "sleep", "1000", (char*)0); _exit(1); }
  printf("%d\n", (int)p); fflush(stdout); for (;;) sleep(1); })"}},
        {"cpp",
         {R"(#include <iostream>
#include <string>
int main() { std::string s; std::getline(std::cin, s); std::cout << "got: " << s << "\n"; })",
          R"(#include <iostream>
int main() { std::cerr << "bad\n"; std::cout << "out\n"; return 3; })",
          "int main() { return x; }",
          R"(#include <iostream>
#include <unistd.h>
int main() { std::cout << "start\n" << std::flush; for (;;) sleep(1); })",
          R"(#include <iostream>
#include <string>
int main() { std::string l(1000, 'x'); l += '\n'; for (int i = 0; i < 5000; i++) std::cout << l; })",
          R"(#include <cstdio>
#include <iostream>
int main() { std::fputs("a\xff" "b\n", stdout); })",
          R"(#include <cstdio>
#include <iostream>
#include <unistd.h>
int main() { pid_t p = fork(); if (p == 0) { execlp("sleep", "sleep", "1000", (char*)0); _exit(1); }
  std::printf("%d\n", (int)p); std::fflush(stdout); for (;;) sleep(1); })"}},
        {"java",
         {R"(import java.util.Scanner;
public class Main { public static void main(String[] a) { Scanner s = new Scanner(System.in);
  System.out.println("got: " + s.nextLine()); } })",
          R"(public class Main { public static void main(String[] a) { System.err.println("bad");
  System.out.println("out"); System.exit(3); } })",
          "public class Main { public static void main(String[] a) { int x = ; } }",
          R"(public class Main { public static void main(String[] a) throws Exception { System.out.println("start");
  System.out.flush(); while (true) Thread.sleep(1000); } })",
          R"(public class Main { public static void main(String[] a) { String l = "x".repeat(1000) + "\n";
  StringBuilder b = new StringBuilder(); for (int i = 0; i < 5000; i++) b.append(l); System.out.print(b);
  System.out.flush(); } })",
          R"(public class Main { public static void main(String[] a) throws Exception {
  System.out.write(new byte[] {'a', (byte) 0xff, 'b', '\n'}); System.out.flush(); } })",
          R"(public class Main { public static void main(String[] a) throws Exception {
  Process p = new ProcessBuilder("sleep", "1000").start(); System.out.println(p.pid()); System.out.flush();
  while (true) Thread.sleep(1000); } })"}},
        {"javascript",
         {"const d = require('fs').readFileSync(0, 'utf8'); process.stdout.write('got: ' + d);",
          "process.stderr.write('bad\\n'); process.stdout.write('out\\n'); process.exitCode = 3;",
          "let = ;",
          "process.stdout.write('start\\n'); setInterval(() => {}, 1000);",
          "const l = 'x'.repeat(1000) + '\\n'; process.stdout.write(l.repeat(5000));",
          "process.stdout.write(Buffer.from([0x61, 0xff, 0x62, 0x0a]));",
          "const c = require('child_process').spawn('sleep', ['1000'], {stdio: 'ignore'});\n"
          "process.stdout.write(c.pid + '\\n'); setInterval(() => {}, 1000);"}},
        {"php",
         {"<?php $l = fgets(STDIN); echo \"got: \" . $l;",
          "<?php fwrite(STDERR, \"bad\\n\"); echo \"out\\n\"; exit(3);",
          "<?php $x = ;",
          "<?php echo \"start\\n\"; flush(); while (true) sleep(1);",
          "<?php $l = str_repeat('x', 1000) . \"\\n\"; for ($i = 0; $i < 5000; $i++) echo $l;",
          "<?php echo \"a\\xffb\\n\";",
          "<?php $p = proc_open(['sleep', '1000'], [], $pipes); echo proc_get_status($p)['pid'], \"\\n\"; "
          "flush(); while (true) sleep(1);"}},
        {"python",
         {"import sys\nprint('got: ' + sys.stdin.readline(), end='')",
          "import sys\nsys.stderr.write('bad\\n')\nprint('out')\nsys.exit(3)",
          "def (:",
          "import time\nprint('start', flush=True)\nwhile True: time.sleep(1)",
          "import sys\nsys.stdout.write(('x' * 1000 + '\\n') * 5000)",
          "import sys\nsys.stdout.buffer.write(b'a\\xffb\\n')",
          "import subprocess\np = subprocess.Popen(['sleep', '1000'])\nprint(p.pid, flush=True)\nimport time\nwhile True: time.sleep(1)"}},
    };
    return m;
}

// A member of an object; fails the test when it is missing.
const json::Value& at(const json::Value& v, const char* key) {
    // Static, because the function returns a reference and a local value would be gone by then. A
    // missing key is recorded as a failure but does not stop the test; the caller goes on with
    // this default value.
    static const json::Value missing;
    const json::Value* found = v.find(key);
    EXPECT_NE(found, nullptr) << key << " missing in " << json::write(v);
    return found ? *found : missing;
}

// "pythonml" has no programs of its own and borrows those of "python". An unknown name throws from
// map::at.
const Programs& program(const std::string& lang) { return programs().at(lang == "pythonml" ? "python" : lang); }

// The door with a learner's limits of the test's own (the test host takes
// them from its environment): no compile and no program that ends comes near
// them on a loaded machine, nor does the start of one that never ends.
class CodeRunHeadless : public ::testing::Test {
protected:
    // Time enough for the programs that never end to have started and
    // written their first line, however busy the machine.
    static constexpr std::chrono::milliseconds kLoopsStoppedAfter = 30s;

    // Puts the toolchains in place before the host exists, since door() starts it later.
    void SetUp() override { velquor::testing::install_fixture_toolchains(dir.path() / "data"); }

    // Started at the first call, with the run limit the test set by then.
    HeadlessProcess& door() {
        // `run_limit` is read once, here. A test that wants another limit must set it before its
        // first send(); a later change would have no effect on the running host.
        if (!p) {
            velquor::testing::HeadlessProgram host{VELQUOR_AI_TEST_HOST,
                                                   {{"VELQUOR_TEST_COMPILE_LIMIT_MS", "300000"},
                                                    {"VELQUOR_TEST_RUN_LIMIT_MS", std::to_string(run_limit.count())}}};
            p.emplace(dir.path(), std::move(host));
        }
        return *p;
    }
    // Sends a call now; its answer line comes from answer(), waited for
    // longer than the door's own limits allow a run, so those decide.
    int send(const std::string& cmd, json::Object args) { return door().send_call(cmd, std::move(args)); }
    // A compile may take 300 seconds and a run another 300 at most, ten minutes together, so 15
    // minutes leave the host room to report its own limit. Answers can be asked for in another
    // order than the calls were sent.
    json::Value answer(int id) { return door().answer(id, 15min); }

    // Declared before `p`, so it is destroyed after it: the host goes first and its folder second.
    velquor::testing::TempDir dir;
    // Far more than a program that ends by itself needs. Tests with endless programs lower it, or
    // they would wait five minutes for those.
    std::chrono::milliseconds run_limit = 300s;
    std::optional<HeadlessProcess> p;
};

const char* kAll[] = {"c", "cpp", "java", "javascript", "php", "python", "pythonml"};

// A call that was sent and not yet answered. `what` names the program and also picks the checks
// its answer has to pass.
struct Pending {
    std::string lang, what;
    int id;
};

std::string describe(const Pending& c, const json::Value& line) {
    std::string text = json::write(line);
    // The "big" answers carry about two MiB of text, which would bury the failure message.
    if (text.size() > 400) text = text.substr(0, 400) + "...";
    return c.lang + " " + c.what + ": " + text;
}

TEST_F(CodeRunHeadless, BatchRunsInEveryLanguage) {
    // Has to come before the first run(), which starts the host with the limit it finds.
    run_limit = kLoopsStoppedAfter;
    std::vector<Pending> calls, waiting;
    // Sends the call without waiting for it. Endless programs go to `waiting`, so that
    // check(calls) does not block on them. Without `input` the key is left out altogether instead
    // of being sent empty.
    auto run = [&](const std::string& lang, const std::string& what, const std::string& code,
                   std::optional<std::string> input = std::nullopt) {
        json::Object args{{"language", lang}, {"code", code}};
        if (input) args.insert_or_assign("input", *input);
        (what == "loop" || what == "fork" ? waiting : calls).push_back({lang, what, send("run_code", std::move(args))});
    };
    auto check_one = [&](const Pending& c) {
        const json::Value line = answer(c.id);
        const std::string why = describe(c, line);
        if (c.what == "unknown") {
            EXPECT_EQ(at(line, "error").as_string(), "Unknown language: cobol") << why;
            return;
        }
        // A broken source is reported in two ways: these three languages fail in the compiler and
        // answer with "error", while the interpreters do start and answer "ok" with `success`
        // false.
        const bool compiled = c.lang == "c" || c.lang == "cpp" || c.lang == "java";
        if (c.what == "broken" && compiled) {
            ASSERT_NE(line.find("error"), nullptr) << why;
            // The prefix is expected twice: the doubled words are part of the answer as it stands,
            // and the compiler's own text follows on the next line.
            EXPECT_TRUE(at(line, "error").as_string().starts_with("Compilation failed: Compilation failed:\n")) << why;
            return;
        }
        ASSERT_NE(line.find("ok"), nullptr) << why;
        const json::Value& r = at(line, "ok");
        ASSERT_TRUE(r.is_object()) << why;
        const std::string out = at(r, "output").as_string();
        if (c.what == "echo") {
            EXPECT_TRUE(at(r, "success").as_bool()) << why;
            EXPECT_EQ(out, "got: hello\n") << why;
            EXPECT_TRUE(at(r, "error").is_null()) << why;
        } else if (c.what == "exit3") {
            EXPECT_FALSE(at(r, "success").as_bool()) << why;
            EXPECT_EQ(out, "out\n") << why;
            // PHP's error text comes without its final newline, the other languages' text is
            // passed on unchanged. The output must survive although the program ended with code 3.
            EXPECT_EQ(at(r, "error").as_string(), c.lang == "php" ? "bad" : "bad\n") << why;
        } else if (c.what == "broken") {
            EXPECT_FALSE(at(r, "success").as_bool()) << why;
        } else if (c.what == "loop") {
            EXPECT_FALSE(at(r, "success").as_bool()) << why;
            // What the program wrote before it was stopped must still be delivered, next to the
            // message about the limit.
            EXPECT_EQ(out, "start\n") << why;
            EXPECT_NE(at(r, "error").as_string().find("Time limit exceeded"), std::string::npos) << why;
        } else if (c.what == "big") {
            EXPECT_TRUE(at(r, "success").as_bool()) << why;
            // Output past the cap is cut to exactly the cap and the run still counts as a success.
            // The search below shows that no notice about the cut was added to the text.
            EXPECT_EQ(out.size(), kCap) << c.lang;
            EXPECT_EQ(out.find_first_not_of("x\n"), std::string::npos) << c.lang;
        } else if (c.what == "utf8") {
            EXPECT_EQ(out, "a" + kFffd + "b\n") << why;
        } else if (c.what == "fork") {
            EXPECT_FALSE(at(r, "success").as_bool()) << why;
            // The output is the child's process id. The child would sleep for 1000 seconds, so
            // finding it gone after the 30-second limit means that it was stopped with its parent.
            const pid_t pid = static_cast<pid_t>(std::stol(out));
            EXPECT_TRUE(velquor::testing::process_gone(pid)) << "the program's child " << pid << " outlived it: " << why;
        } else if (c.what == "domain") {
            EXPECT_EQ(out, "4\n") << why;
        } else if (c.what == "greeter") {
            EXPECT_EQ(out, "hi from Greeter\n") << why;
        } else if (c.what == "noise") {
            EXPECT_TRUE(at(r, "success").as_bool()) << why;
            // The program writes three lines to its error stream: a "Failed loading" line, a real
            // warning and a line of blanks. Just the warning may remain, without the blanks and
            // line ends.
            EXPECT_EQ(at(r, "error").as_string(), "real warning") << why;
        } else if (c.what == "case") {
            EXPECT_EQ(out, "yes\n") << why;
        }
    };
    // Emptying the list lets the same vector serve the next language; otherwise the old answers
    // would be waited for a second time.
    auto check = [&](std::vector<Pending>& pending) {
        for (const Pending& c : pending) check_one(c);
        pending.clear();
    };
    // The programs that wait for their time limit all at once (they sleep),
    // the busy ones a language at a time.
    for (const std::string lang : kAll) {
        run(lang, "loop", program(lang).loop);
        if (lang != "pythonml") run(lang, "fork", program(lang).fork_and_loop);
    }
    for (const std::string lang : kAll) {
        const Programs& pr = program(lang);
        run(lang, "echo", pr.echo, "hello\n");
        run(lang, "exit3", pr.exit3);
        run(lang, "broken", pr.broken);
        run(lang, "big", pr.big);
        run(lang, "utf8", pr.bad_utf8);
        // Waiting here keeps the compiles and large outputs of one language from piling up on
        // those of the next.
        check(calls);
    }
    // `volatile` keeps the compiler from working out sqrt(16) beforehand, so the program really
    // needs the math library when it is linked.
    run("c", "domain", R"(#include <stdio.h>
#include <math.h>
struct domain { int x; };
int main(void) { volatile double v = 16; struct domain d = {(int)sqrt(v)}; printf("%d\n", d.x); return 0; })");
    run("java", "greeter", R"(public class Greeter { public static void main(String[] a) {
  System.out.println("hi from Greeter"); } })");
    run("php", "noise", "<?php fwrite(STDERR, \"Failed loading x.so\\nreal warning\\n  \\n\"); echo \"ok\\n\";");
    // The language is named "C++" here and "cpp" elsewhere; both must lead to the same compiler.
    run("C++", "case", "#include <iostream>\nint main() { std::cout << \"yes\\n\"; }");
    run("cobol", "unknown", "DISPLAY 'x'.");
    check(calls);
    // Read last, so that the time limits run down while the other languages are being checked.
    check(waiting);

    // Nothing of the runs is left in the scratch folder.
    const fs::path scratch = door().temp_dir() / "lumetra-compiler";
    // The listing waits until the last answer has been read, since a run still going would have
    // its files here. It throws if the folder does not exist, so a wrong path cannot pass as an
    // empty folder.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(scratch)) left.push_back(e.path().filename().string());
    // Sources of failed compiles stay (the learner's run failed before clean-up).
    for (const std::string& name : left)
        EXPECT_TRUE(name.ends_with(".c") || name.ends_with(".cpp")) << name;
}

// The buffering line put into main must compile whatever the program
// includes, and must not clash with the program's own names.
TEST_F(CodeRunHeadless, BufferingFixCompilesWhateverTheProgramIncludes) {
    // `output` is compared exactly, and a program must also end with code 0 to count as a success.
    struct Case {
        const char *lang, *what, *code, *output;
    };
    // Several rows turn a clash into a result: 3 + 4 - 7 is the exit code 0, and 1 + 2 prints 3.
    // The feature macro row needs its macro ahead of the first system header, as glibc settles its
    // features there, so nothing that includes a header may be put before it. The row with
    // includes inside comments fails if those are taken for real ones.
    const Case cases[] = {
        {"c", "no include", "int main(void) { return 0; }", ""},
        {"c", "own printf", "int printf(const char *, ...);\nint main(void) { printf(\"own\\n\"); return 0; }",
         "own\n"},
        {"c", "main with arguments, unistd only",
         "#include <unistd.h>\nint main(int argc, char *argv[]) { (void)argv;\n"
         "  return write(1, \"w\\n\", 2) == 2 && argc == 1 ? 0 : 1; }",
         "w\n"},
        {"c", "names stdio would clash with",
         "int remove = 3, rename = 4;\nint main(void) { return remove + rename - 7; }", ""},
        {"c", "feature macro before stdio",
         "#define _GNU_SOURCE\n#include <stdio.h>\n#include <string.h>\n#include <stdlib.h>\n"
         "int main(void) { char *s = 0; if (asprintf(&s, \"%s\\n\", strcasestr(\"abC\", \"c\")) < 0) return 1;\n"
         "  fputs(s, stdout); free(s); return 0; }",
         "C\n"},
        {"c", "stdio", "#include <stdio.h>\nint main(void) { printf(\"std\\n\"); return 0; }", "std\n"},
        {"cpp", "no include", "int main() { return 0; }", ""},
        {"cpp", "cstdio only", "#include <cstdio>\nint main() { std::printf(\"p\\n\"); }", "p\n"},
        {"cpp", "names iostream would clash with",
         "#include <cstdio>\nint time = 1, clock = 2;\nint main() { std::printf(\"%d\\n\", time + clock); }", "3\n"},
        {"cpp", "iostream in a comment only",
         "// #include <iostream>\n/* #include <iostream> */\n#include <cstdio>\nint main() { std::puts(\"c\"); }",
         "c\n"},
        {"cpp", "everything header", "#include <bits/stdc++.h>\nint main() { std::cout << \"all\\n\"; }", "all\n"},
        {"cpp", "iostream, main with arguments",
         "#include <iostream>\nint main(int argc, char** argv) { std::cout << argc << ' ' << (argv[1] == nullptr) << '\\n'; }",
         "1 1\n"},
    };
    // Sent together and read back by position: `ids[i]` belongs to `cases[i]`.
    std::vector<int> ids;
    for (const Case& c : cases) ids.push_back(send("run_code", {{"language", c.lang}, {"code", c.code}}));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Case& c = cases[i];
        const json::Value line = answer(ids[i]);
        const std::string why = std::string(c.lang) + " " + c.what + ": " + json::write(line);
        ASSERT_NE(line.find("ok"), nullptr) << why;
        EXPECT_TRUE(at(at(line, "ok"), "success").as_bool()) << why;
        EXPECT_EQ(at(at(line, "ok"), "output").as_string(), c.output) << why;
    }
    // The compile's own header does not outlive it.
    const fs::path scratch = door().temp_dir() / "lumetra-compiler";
    // Looked at after the last answer, because a compile under way may still need its header.
    for (const auto& e : fs::directory_iterator(scratch))
        EXPECT_FALSE(e.path().filename().string().ends_with(".h")) << e.path();
}

TEST_F(CodeRunHeadless, ProgramThatExitsTakesItsLeftoversAlong) {
    // The run limit stays at 300 seconds and the leftover sleeps for 1000, so a run that waited
    // for the leftover would be stopped and reported as failed. The program itself ends right
    // after printing the child's process id.
    const int id = send("run_code", {{"language", "python"},
                                     {"code", "import subprocess\np = subprocess.Popen(['sleep', '1000'])\n"
                                              "print(p.pid)"}});
    // Held up by the leftover's open output, the run would last as long as
    // the leftover (1000 s) or be stopped at its limit; it ends with the
    // program, which succeeded.
    const json::Value line = answer(id);
    ASSERT_NE(line.find("ok"), nullptr) << json::write(line);
    EXPECT_TRUE(at(at(line, "ok"), "success").as_bool()) << json::write(line);
    EXPECT_TRUE(at(at(line, "ok"), "error").is_null()) << json::write(line);
    // Ending the run early is half of it; the child must not go on in the background either.
    EXPECT_TRUE(velquor::testing::process_gone(static_cast<pid_t>(std::stol(at(at(line, "ok"), "output").as_string()))));
}

// Java programs as beginners write them, compiled and run by the system's
// JDK: each prints the name of the class that was started.
TEST_F(CodeRunHeadless, JavaProgramsRunWhateverTheirClassIsCalled) {
    // The opening of a main method up to the bracket of println. Each case adds what is printed
    // and closes the brackets.
    const std::string say = " public static void main(String[] a) { System.out.println(";
    // Where a package is declared, getName() gives the full name, so "demo.Hello" shows that the
    // class was started under its package. In the row with Data and Runner the public class has no
    // main method: Runner must be started, and it reads `Data.x`, which gives "Runner 1". "Grüße"
    // takes letters outside ASCII through the class name as well as the output.
    const std::pair<std::string, std::string> cases[] = {
        {"public final class Prog {" + say + "\"Prog\"); } }", "Prog"},
        {"abstract public class Shape {" + say + "\"Shape\"); } }", "Shape"},
        {"public strictfp class Calc {" + say + "\"Calc\"); } }", "Calc"},
        {"@SuppressWarnings({\"unused\"})\npublic class Tidy {" + say + "\"Tidy\"); } }", "Tidy"},
        {"public class Grüße {" + say + "\"Grüße\"); } }", "Grüße"},
        {"package demo;\n\npublic class Hello {" + say + "Hello.class.getName()); } }", "demo.Hello"},
        {"class Hello {" + say + "\"Hello\"); } }", "Hello"},
        {"public class Data { static int x = 1; }\nclass Runner {" + say + "\"Runner \" + Data.x); } }",
         "Runner 1"},
        {"package a.b;\nclass Data {}\nclass Go {" + say + "Go.class.getName()); } }", "a.b.Go"},
    };
    // Holds pointers into `cases`, which is a fixed array that outlives this vector, so they stay
    // valid.
    std::vector<std::pair<int, const std::pair<std::string, std::string>*>> sent;
    for (const auto& c : cases) sent.emplace_back(send("run_code", {{"language", "java"}, {"code", c.first}}), &c);
    for (const auto& [id, c] : sent) {
        const json::Value line = answer(id);
        ASSERT_NE(line.find("ok"), nullptr) << c->first << "\n" << json::write(line);
        const json::Value& r = at(line, "ok");
        EXPECT_TRUE(at(r, "success").as_bool()) << c->first << "\n" << json::write(line);
        EXPECT_EQ(at(r, "output").as_string(), c->second + "\n") << c->first << "\n" << json::write(line);
    }
}

TEST_F(CodeRunHeadless, OfflineRunsInTheFiveLanguages) {
    // Set before the first send, as in the batch test, since the host takes the limit at its
    // start.
    run_limit = kLoopsStoppedAfter;
    std::vector<Pending> calls, waiting;
    auto run = [&](const std::string& lang, const std::string& what, const std::string& source) {
        (what == "loop" || what == "fork" ? waiting : calls)
            .push_back({lang, what, send("offline_code_run", {{"language", lang}, {"source", source}})});
    };
    // Declared here and filled further down, after check_one. Calling it before that would throw,
    // as an empty std::function does.
    std::function<void(std::vector<Pending>&)> check;
    const char* five[] = {"c", "cpp", "java", "javascript", "python"};
    for (const std::string lang : five) {
        run(lang, "loop", program(lang).loop);
        run(lang, "fork", program(lang).fork_and_loop);
    }
    // The source itself is plain ASCII, with Python escapes for the two characters, so this tests
    // the way out: the interpreter must write UTF-8 and the host must pass it on.
    run("python", "unicode", "print('h\\u00e9llo \\u20ac')");
    run("c", "math", "#include <stdio.h>\n#include <math.h>\nint main(void) { volatile double v = 2; "
                     "printf(\"%.3f\\n\", sqrt(v)); return 0; }");
    // PHP and pythonml do run through run_code but not offline. They get the same answer as a
    // language that neither knows, and the source "x" does not matter.
    for (const std::string lang : {"PHP", "pythonml", "ruby"}) run(lang, "refused", "x");

    auto check_one = [&](const Pending& c) {
        const json::Value line = answer(c.id);
        const std::string why = describe(c, line);
        if (c.what == "refused") {
            EXPECT_EQ(at(line, "error").as_string(), "Run isn't available for this language.") << why;
            return;
        }
        ASSERT_NE(line.find("ok"), nullptr) << why;
        const json::Value& r = at(line, "ok");
        const std::string out = at(r, "stdout").as_string();
        // A compiler's refusal fills `compile_error` and leaves the output empty. JavaScript and
        // Python have no such step, so for them the broken source passes on to the general checks
        // and shows its syntax error in `stderr`.
        const bool broken_source = c.what == "broken";
        if (broken_source && c.lang != "javascript" && c.lang != "python") {
            EXPECT_FALSE(at(r, "compile_error").is_null()) << why;
            EXPECT_FALSE(at(r, "compile_error").as_string().empty()) << why;
            EXPECT_EQ(out, "") << why;
            EXPECT_FALSE(at(r, "timed_out").as_bool()) << why;
            return;
        }
        EXPECT_TRUE(at(r, "compile_error").is_null()) << why;
        // Checked in both directions: the endless programs must be marked as timed out and the
        // others must not be.
        EXPECT_EQ(at(r, "timed_out").as_bool(), c.what == "loop" || c.what == "fork") << why;
        if (c.what == "echo") {
            // What is printed at the end of input differs, so just the absence of "hello" is
            // checked: the C program prints nothing, the C++ one "got: " and an empty line.
            EXPECT_EQ(out.find("hello"), std::string::npos) << why;  // input is closed at once
        } else if (c.what == "exit3") {
            EXPECT_EQ(out, "out\n") << why;
            // Here the error stream keeps its newline and has a field of its own, apart from the
            // output.
            EXPECT_EQ(at(r, "stderr").as_string(), "bad\n") << why;
        } else if (c.what == "broken") {
            EXPECT_FALSE(at(r, "stderr").as_string().empty()) << why;
        } else if (c.what == "loop") {
            EXPECT_EQ(out, "start\n") << why;
        } else if (c.what == "big") {
            // The same cap as for batch runs: 5,005,000 bytes written, 2,097,152 delivered.
            EXPECT_EQ(out.size(), kCap) << c.lang;
        } else if (c.what == "utf8") {
            EXPECT_EQ(out, "a" + kFffd + "b\n") << why;
        } else if (c.what == "fork") {
            // The output is the sleeping child's process id, which must be gone once the run was
            // stopped at its limit.
            EXPECT_TRUE(velquor::testing::process_gone(static_cast<pid_t>(std::stol(out)))) << why;
        } else if (c.what == "unicode") {
            // é is the two bytes c3 a9 and € the three bytes e2 82 ac; a wrong encoding on the way
            // would change them.
            EXPECT_EQ(out, "h\xc3\xa9llo \xe2\x82\xac\n") << why;
        } else if (c.what == "math") {
            EXPECT_EQ(out, "1.414\n") << why;
        }
    };
    check = [&](std::vector<Pending>& pending) {
        for (const Pending& c : pending) check_one(c);
        pending.clear();
    };
    // Reads the unicode, math and refused answers first, so that `calls` is empty when the
    // languages begin.
    check(calls);
    for (const std::string lang : five) {
        const Programs& pr = program(lang);
        run(lang, "echo", pr.echo);
        run(lang, "exit3", pr.exit3);
        run(lang, "broken", pr.broken);
        run(lang, "big", pr.big);
        run(lang, "utf8", pr.bad_utf8);
        check(calls);
    }
    // The ten endless runs were sent first and are read last, so their limits overlap with the
    // work above.
    check(waiting);
    // Every run folder is gone.
    const fs::path temp = door().temp_dir();
    // Other entries in the temp folder are allowed; just the folders with the prefix of a run must
    // be gone. It is checked after the last answer, as a run in progress still has its folder.
    for (const auto& e : fs::directory_iterator(temp))
        EXPECT_FALSE(e.path().filename().string().starts_with("velquor-run-")) << e.path();
}

TEST(CodeRunHeadlessBare, MissingToolchains) {
#ifndef VELQUOR_TEST_TOOLCHAIN_SOURCES
    // Ends the test here in a build without the setting, so the calls below are not made.
    GTEST_SKIP() << "this build would download its toolchains from the real hosts";
#endif
    velquor::testing::TempDir dir;
    // The files of gcc are put in place but not the marker that declares them ready. This
    // separates "the files exist" from "the toolchain is ready".
    velquor::testing::install_fixture_toolchain(dir.path() / "data", "gcc", /*marker=*/false);
    // Sources on loopback with no digests: every row is refused, nothing is fetched.
    const fs::path sources = dir.path() / "sources.json";
    velquor::testing::write_file(sources, R"({"host":"127.0.0.1:9"})");
    HeadlessProcess p(dir.path(), {"--test-toolchain-sources", sources.string()});
    // Builds the line by hand and sends it with an id the test picks, then waits for that answer.
    // The sources have no digests, so 60 seconds are ample for a refusal.
    auto call = [&](int id, const std::string& cmd, json::Object args) {
        json::Object line{{"id", id}, {"cmd", cmd}, {"args", json::Value(std::move(args))}};
        p.send(json::write(json::Value(std::move(line))));
        return p.answer(id, 60s);
    };
    // The offline command answers with a bare code and does not try to install anything, whereas
    // run_code below does try and explains why it failed.
    EXPECT_EQ(at(call(1, "offline_code_run", {{"language", "c"}, {"source", "int main(){}"}}), "error").as_string(),
              "COMPILER_MISSING");
    // A toolchain that is not ready is installed first; a row without a
    // digest is refused before anything is downloaded, with its reason.
    EXPECT_EQ(at(call(2, "run_code", {{"language", "python"}, {"code", "print(1)"}}), "error").as_string(),
              "python compiler could not be downloaded: No SHA-256 checksum is configured for the python toolchain "
              "of linux-x64; it cannot be installed safely. Please check your internet connection and try again.");
    EXPECT_EQ(at(call(3, "run_code", {{"language", "php"}, {"code", "<?php echo 1;"}}), "error").as_string(),
              "php compiler could not be downloaded: PHP can't be installed safely on this computer: its download "
              "has no fixed checksum. Please check your internet connection and try again.");
    // Without the marker the toolchain counts as missing too.
    const json::Value ran = call(4, "run_code", {{"language", "c"}, {"code", "#include <stdio.h>\nint main(void) { return 0; }"}});
    // Just the beginning is compared, which names the toolchain "gcc" and not the language "c"
    // that was asked for.
    EXPECT_TRUE(at(ran, "error").as_string().starts_with("gcc compiler could not be downloaded: ")) << json::write(ran);
    // A folder counts as existing, not only a regular file. An empty path answers false instead of
    // an error, the same as a path that is not there.
    EXPECT_EQ(at(call(5, "file_exists", {{"path", (dir.path() / "data").string()}}), "ok").as_bool(), true);
    EXPECT_EQ(at(call(6, "file_exists", {{"path", ""}}), "ok").as_bool(), false);
    EXPECT_EQ(at(call(7, "file_exists", {{"path", (dir.path() / "nope").string()}}), "ok").as_bool(), false);
}

}  // namespace
