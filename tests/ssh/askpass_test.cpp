/*
 * Runs generated askpass scripts as real child processes and checks what they print, how they exit
 * and what the owning object counts. A test creates a vc::AskpassScript from its secrets, passes
 * script->path() and a prompt to run_script, then compares the output and exit code and sometimes
 * the answers() and declined() counters. An answer is exit code 0 with the secret and "\r\n" on
 * stdout; a refusal is a non-zero code with empty stdout. The script object has to stay alive
 * while its script runs, because destroying it or calling remove() deletes the directory the
 * script lives in.
 */
#include "ssh/askpass.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "ssh/askpass_client.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;

namespace {

// Blocks until the child has finished: io.run() returns once the spawned coroutine has no work
// left, so the locals captured by reference outlive it. A failure to run the program is folded
// into the result as exit code -1 with the error text in err, which differs from both the 0 and
// the 1 a script gives.
vc::proc::Output run_script(const std::string& path, const std::string& prompt,
                            std::vector<std::pair<std::string, std::string>> env = {}) {
    boost::asio::io_context io;
    vc::proc::SpawnOptions o;
    o.program = path;
    o.args = {prompt};
    o.env = std::move(env);
    std::optional<vc::Result<vc::proc::Output>> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await vc::proc::run(o)); },
        boost::asio::detached);
    io.run();
    if (!out->ok()) return {"", out->error().message, -1};
    return out->value();
}

// A file that can't be opened yields an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Askpass, ScriptAnswersThePasswordOnceAndHoldsNoSecret) {
    // The space, quotes, dollar sign and backticks all mean something to a shell, so a secret that
    // passed through shell expansion or word splitting would come out changed.
    const std::string secret = "pa ss'w\"o$rd`x`";
    auto script = vc::AskpassScript::create(vc::SecretString(secret));
    ASSERT_TRUE(script.has_value());
    const fs::path path = script->path();
    EXPECT_EQ(path.parent_path().string(), script->directory());
    const std::string name = path.filename().string();
    // The name is the 11-character prefix, 36 characters in the middle (the length random_uuid_v4
    // gives) and 3 for ".sh", 50 in total. This is an ASSERT because the prefix and suffix checks
    // alone would accept a name with nothing in between.
    ASSERT_EQ(name.size(), std::string("vc_askpass_").size() + 36 + 3);
    EXPECT_TRUE(name.starts_with("vc_askpass_"));
    EXPECT_TRUE(name.ends_with(".sh"));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type, so 0700 means owner access and no special bit. The directory must match too,
    // since it also holds the socket.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(script->directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // No file of the directory contains the secret.
    for (const auto& e : fs::directory_iterator(script->directory())) {
        // Skips entries such as the socket, which can't be read as a file.
        if (e.is_regular_file()) {
            // Looks for the first five characters only, so a copy whose later quotes or dollar
            // sign were escaped is still found.
            EXPECT_EQ(slurp(e.path()).find("pa ss"), std::string::npos);
        }
    }
    EXPECT_TRUE(slurp(path).starts_with("#!/bin/sh\n"));

    const auto env = script->environment();
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"SSH_ASKPASS", path.string()}));
    EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"SSH_ASKPASS_REQUIRE", "force"}));
    EXPECT_EQ(env[2], (std::pair<std::string, std::string>{"DISPLAY", "dummy:0"}));

    // One connection tries the password once: asked again (after a refusal), it says no.
    for (int i = 0; i < 3; ++i) {
        auto r = run_script(path, "vc@127.0.0.1's password: ");
        // Round 0 exits 0 and prints the secret; rounds 1 and 2 exit 1 and print nothing, which
        // leaves answers() at 1 and declined() at 2 below.
        EXPECT_EQ(r.exit_code, i == 0 ? 0 : 1) << r.err;
        EXPECT_EQ(r.out, i == 0 ? secret + "\r\n" : "");
    }
    EXPECT_EQ(script->answers(), 1);
    EXPECT_EQ(script->declined(), 2);
    EXPECT_FALSE(script->asked_password_change());

    // The path is copied first because the object can't be asked for it after reset() has
    // destroyed it.
    const std::string dir = script->directory();
    script.reset();
    EXPECT_FALSE(fs::exists(dir));
}

// An empty secret still counts as an answer: the bare line ending and exit code 0 set it apart
// from a refusal, which prints nothing and exits non-zero.
TEST(Askpass, EmptySecretGivesAnEmptyLine) {
    auto script = vc::AskpassScript::create(vc::SecretString(""));
    ASSERT_TRUE(script.has_value());
    auto r = run_script(script->path(), "u@h's password: ");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "\r\n");
}

// SSH_ASKPASS_PROMPT changes what is expected: "confirm" is refused, while "none" marks a notice
// that wants no reply, so it succeeds with empty output. None of the three runs may count as an
// answer.
TEST(Askpass, QuestionsAreNotAnsweredWithTheSecret) {
    auto script = vc::AskpassScript::create(vc::SecretString("topsecret"));
    ASSERT_TRUE(script.has_value());
    auto hostkey =
        run_script(script->path(),
                   "The authenticity of host '[127.0.0.1]:2222' can't be established.\n"
                   "ED25519 key fingerprint is SHA256:abc.\n"
                   "Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    EXPECT_NE(hostkey.exit_code, 0);
    EXPECT_EQ(hostkey.out, "");
    auto confirm =
        run_script(script->path(), "Allow use of key?", {{"SSH_ASKPASS_PROMPT", "confirm"}});
    EXPECT_NE(confirm.exit_code, 0);
    EXPECT_EQ(confirm.out, "");
    auto notice =
        run_script(script->path(), "Confirm user presence", {{"SSH_ASKPASS_PROMPT", "none"}});
    EXPECT_EQ(notice.exit_code, 0);
    EXPECT_EQ(notice.out, "");
    EXPECT_EQ(script->answers(), 0);

}

TEST(Askpass, EachPromptGetsItsOwnSecret) {
    const std::string passphrase_prompt = "Enter passphrase for key '/home/u/.ssh/id_ed25519': ";
    const std::string password_prompt = "u@127.0.0.1's password: ";
    // A question the server words itself reaches askpass behind "(user@host) ".
    const std::string server_prompt = "(u@127.0.0.1) Enter passphrase for key 'x': ";
    struct Case {
        // nullopt means that secret isn't supplied at all, which is different from supplying an
        // empty one.
        std::optional<std::string> password, passphrase;
        std::string prompt;
        std::optional<std::string> answer;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {"pw", "phrase", password_prompt, "pw"},
        {"pw", "phrase", passphrase_prompt, "phrase"},
        {"pw", "phrase", server_prompt, std::nullopt},
        {"pw", "phrase", "(u@127.0.0.1) Password: ", std::nullopt},
        {"pw", "phrase", "Password: ", std::nullopt},
        {"pw", "phrase", "(u@127.0.0.1) Verification code: ", std::nullopt},
        {"pw", "phrase", "Enter PIN for ED25519-SK key /k: ", std::nullopt},
        // Words in the user or host name are no question of their own.
        {"pw", "phrase", "retype_expired@new-password.example's password: ", "pw"},
        {"pw", "phrase", "(retype_expired@h) Password: ", std::nullopt},
        // Only a password: it may unlock the key too (that answer stays on this machine).
        {"pw", std::nullopt, passphrase_prompt, "pw"},
        // Only a passphrase: never sent to a server as a password.
        {std::nullopt, "phrase", passphrase_prompt, "phrase"},
        {std::nullopt, "phrase", password_prompt, std::nullopt},
        {std::nullopt, "phrase", server_prompt, std::nullopt},
    };
    // Each case gets a new script, since a password is given out once and an earlier answer would
    // turn a later one into a refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt + " / " + c.password.value_or("-") + " / " +
                     c.passphrase.value_or("-"));
        vc::AskpassSecrets secrets;
        if (c.password) secrets.password.emplace(*c.password);
        if (c.passphrase) secrets.passphrase.emplace(*c.passphrase);
        auto script = vc::AskpassScript::create(std::move(secrets));
        ASSERT_TRUE(script.has_value());
        auto r = run_script(script->path(), c.prompt);
        if (c.answer) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, *c.answer + "\r\n");
        } else {
            EXPECT_NE(r.exit_code, 0);
            EXPECT_EQ(r.out, "");
        }
    }
}

// An expired password: ssh's own questions for a server's change request and a server's PAM
// questions are all declined (the saved password is never offered as the old or the new one),
// and the script remembers that a change was asked for.
TEST(Askpass, PasswordChangeQuestionsAreDeclinedAndNoted) {
    // The first three are ssh's own wording and carry the user and host inside the sentence; the
    // others start with "(user@host) " and come from the server. Both forms must be classified as
    // PasswordChange.
    const std::vector<std::string> change_prompts = {
        "Enter u@127.0.0.1's old password: ",
        "Enter u@127.0.0.1's new password: ",
        "Retype u@127.0.0.1's new password: ",
        "(u@127.0.0.1) You are required to change your password immediately (administrator "
        "enforced).\nChanging password for u.\nCurrent password: ",
        "(u@127.0.0.1) New password: ",
        "(u@127.0.0.1) Retype new password: ",
        "(u@127.0.0.1) (current) UNIX password: ",
    };
    for (const auto& prompt : change_prompts) {
        SCOPED_TRACE(prompt);
        // Checks the classifier directly, so a wrong kind can be told apart from a fault in the
        // script or its counters, which the run below covers.
        EXPECT_EQ(vc::askpass::classify_prompt(prompt, nullptr),
                  vc::askpass::PromptKind::PasswordChange);
        auto script = vc::AskpassScript::create(vc::SecretString("saved"));
        ASSERT_TRUE(script.has_value());
        auto r = run_script(script->path(), prompt);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(script->answers(), 0);
        // The refusal is counted but doesn't use up the single password answer, which is why the
        // ordinary prompt that follows still gets "saved".
        EXPECT_EQ(script->declined(), 1);
        EXPECT_TRUE(script->asked_password_change());
        // The password question itself is still answered on that connection.
        EXPECT_EQ(run_script(script->path(), "u@127.0.0.1's password: ").out, "saved\r\n");
    }
    // A declined question of another kind is no change request.
    auto script = vc::AskpassScript::create(vc::SecretString("saved"));
    // A new script is needed here because the flag belongs to one object: it must stay false
    // although declined() reaches 1.
    ASSERT_TRUE(script.has_value());
    EXPECT_NE(run_script(script->path(), "(u@127.0.0.1) Verification code: ").exit_code, 0);
    EXPECT_EQ(script->declined(), 1);
    EXPECT_FALSE(script->asked_password_change());
}

TEST(Askpass, RemovedScriptNoLongerAnswers) {
    auto script = vc::AskpassScript::create(vc::SecretString("gone"));
    ASSERT_TRUE(script.has_value());
    const std::string path = script->path();
    const std::string socket = script->directory() + "/socket";
    // Confirms that the socket was there beforehand, so its absence afterwards is the work of
    // remove().
    ASSERT_TRUE(fs::exists(socket));
    script->remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(script->directory()));
    // Even with the helper called directly on the old socket path, nothing comes back.
    auto r = run_script(vc::askpass_helper_path(), socket);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

// All 20 scripts stay alive in the vector while they are run, so each path must lead to its own
// object. The set drops duplicates, so two equal paths would leave fewer than 20, and script 7
// must answer "s7" and not a neighbour's secret. The objects are also moved into the vector before
// use, so a move must keep the script answering.
TEST(Askpass, ConcurrentScriptsAreDistinct) {
    std::set<std::string> paths;
    std::vector<vc::AskpassScript> scripts;
    for (int i = 0; i < 20; ++i) {
        auto s = vc::AskpassScript::create(vc::SecretString("s" + std::to_string(i)));
        ASSERT_TRUE(s.has_value());
        paths.insert(s->path());
        scripts.push_back(std::move(*s));
    }
    EXPECT_EQ(paths.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(run_script(scripts[i].path(), "u@h's password: ").out,
                  "s" + std::to_string(i) + "\r\n");
    }
}

TEST(Askpass, MissingHelperMeansNoScript) {
    ::setenv("VC_ASKPASS_HELPER", "/nonexistent/vc-askpass", 1);
    // The variable is set for this call alone and removed before the check, because the
    // environment is shared by the whole process. A helper path remembered from an earlier
    // create() would make this test fail.
    auto s = vc::AskpassScript::create(vc::SecretString("x"));
    ::unsetenv("VC_ASKPASS_HELPER");
    EXPECT_FALSE(s.has_value());
}

// The groups are 8-4-4-4-12, so index 14 opens the third group and holds the version digit, and
// index 19 opens the fourth and holds the variant, whose top bits 10 leave 8, 9, a or b.
// Lower-case hex is required there, as "A" isn't in the searched string.
TEST(Askpass, UuidIsVersion4) {
    const std::string u = vc::random_uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    EXPECT_NE(u, vc::random_uuid_v4());
}

}  // namespace
