// Other local users kept out: a listener's files are its owner's alone whatever the umask, and
// a handoff never runs an installed copy that someone else could have changed.

#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"

using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Run;
using vorn_test::Sandbox;

#ifndef _WIN32  // modes, owners and other users as POSIX has them
namespace {

namespace fs = std::filesystem;

// Runs `script` in the sandbox's shell; fails the test unless it exits with 0.
Run shell(const Sandbox& sandbox, const std::string& script, std::vector<std::string> args = {}) {
  auto run = vorn_test::run_with_shell(sandbox, script, args);
  harness::require_eq(run.code, 0, script + ": " + run.describe());
  return run;
}

bool running_as_root(const Sandbox& sandbox) { return shell(sandbox, "id -u").out == "0\n"; }

// What of `dir`, itself included, another user could read, enter or write.
std::vector<std::string> open_to_others(const fs::path& dir) {
  std::vector<std::string> found;
  const auto check = [&](const fs::directory_entry& entry) {
    const auto mode = entry.symlink_status().permissions();
    if ((mode & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
      found.push_back(platform::path_to_utf8(entry.path()));
    }
  };
  check(fs::directory_entry(dir));
  for (const auto& entry : fs::recursive_directory_iterator(dir)) check(entry);
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += name + " ";
  return text;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Runs the messenger as the unprivileged user `nobody` (root only): the script's "$as_other".
constexpr const char* kAsOther = "as_other='setpriv --reuid=65534 --regid=65534 --clear-groups'\n";

}  // namespace

namespace {

struct UmaskCase {
  harness::RowName name;
  const char* umask;
};

const UmaskCase kUmasks[] = {{"open_to_all", "000"}, {"usual", "022"}, {"private", "077"}};

}  // namespace

HARNESS_TABLE_TEST(every_file_a_listener_and_its_senders_make_is_for_their_owner_alone, kUmasks,
                   const UmaskCase& c) {
  // A start, messages sent, --setup's move into archive/, the retention moving a delivered
  // message into archive/, and delivery records: each makes files and directories of its own.
  Sandbox sandbox;
  shell(sandbox, R"sh(
umask "$2"
set -e
"$1" poll p listen --once --pulse-interval 0.05
"$1" send p earlier
"$1" poll p listen --once --pulse-interval 0.05 --setup
"$1" send p later
VORN_RETENTION_HOURS=0 "$1" poll p listen --once --pulse-interval 0.05 >/dev/null
VORN_RETENTION_HOURS=0 "$1" poll p listen --once --pulse-interval 0.05
"$1" send p kept
"$1" poll p listen --once --pulse-interval 0.05
)sh",
        {c.umask});
  const auto listener = sandbox.listener_dir("p");
  harness::require(!vorn_test::file_names(listener / "archive").empty(), "something archived");
  harness::require(!vorn_test::file_names(listener / "delivered").empty(), "something recorded");
  const auto open = open_to_others(sandbox.plugin_home());
  harness::require(open.empty(), "others may use " + joined(open));
}

HARNESS_TEST(another_user_cannot_open_a_listeners_lock_its_messages_or_records) {
  Sandbox sandbox;
  if (!running_as_root(sandbox)) return;  // only root can be another user here
  // A home that others may read, as is common; whoever could open `lock` could hold a lock on
  // it that keeps the next listener out.
  const auto run = vorn_test::run_with_shell(sandbox, std::string{kAsOther} + R"sh(
chmod 755 "$HOME"
"$1" poll p listen --once --pulse-interval 0.05 || exit 90
"$1" send p private >/dev/null || exit 91
dir="$ZEMBRA_HOME/vornery/p"
for file in "$dir/lock" "$dir/info.json" "$dir/inbox/"*.msg; do
  if $as_other cat "$file" >/dev/null 2>&1; then echo "another user opened $file"; fi
done
if $as_other ls "$dir" >/dev/null 2>&1; then echo "another user listed $dir"; fi
)sh");
  harness::require_eq(run.code, 0, run.describe());
  harness::require_eq(run.out, std::string{}, run.describe());
}

HARNESS_TEST(a_listener_makes_a_looser_directory_and_lock_of_an_older_copy_private) {
  Sandbox sandbox;
  shell(sandbox, R"sh(
umask 022
mkdir -p "$ZEMBRA_HOME/vornery/p/inbox"
: >"$ZEMBRA_HOME/vornery/p/lock"
chmod 755 "$ZEMBRA_HOME/vornery" "$ZEMBRA_HOME/vornery/p"
chmod 644 "$ZEMBRA_HOME/vornery/p/lock"
exec "$1" poll p listen --once --pulse-interval 0.05
)sh");
  const auto dir = sandbox.listener_dir("p");
  for (const auto& path : {dir.parent_path(), dir, dir / "lock"}) {
    const auto mode = fs::status(path).permissions();
    harness::require((mode & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none,
                     platform::path_to_utf8(path) + " is private now");
  }
}

namespace {

// An installed copy that others may or may not be able to change, and who runs the messenger.
struct InstallCase {
  harness::RowName name;
  const char* prepare;  // shell commands on "$target" and "$dir"; as root
  bool as_other;        // run the messenger as `nobody`, who then owns the home and the install
  const char* refusal;  // what the refusal says, or nullptr when the handoff goes ahead
};

const InstallCase kInstallCases[] = {
    {"roots_own_copy", "", false, nullptr},
    {"owned_by_another_user", "chown 65534 \"$target\"", false, "belongs to another user"},
    {"writable_by_its_group", "chmod 775 \"$target\"", false, "can be written by other users"},
    {"writable_by_everyone", "chmod 757 \"$target\"", false, "can be written by other users"},
    {"in_a_directory_everyone_can_write", "chmod 777 \"$dir\"", false,
     "can be written by other users"},
    {"in_a_directory_of_another_user", "chown 65534 \"$dir\"", false, "belongs to another user"},
    {"in_a_sticky_directory_everyone_can_write", "chmod 1777 \"$dir\"", false, nullptr},
    {"an_ordinary_users_own_copy", "", true, nullptr},
    {"an_ordinary_users_copy_that_root_installed", "chown 0 \"$target\"", true, nullptr},
    {"an_ordinary_users_copy_that_everyone_can_write", "chmod 757 \"$target\"", true,
     "can be written by other users"},
};

}  // namespace

HARNESS_TABLE_TEST(a_handoff_refuses_an_installed_copy_that_others_could_change, kInstallCases,
                   const InstallCase& c) {
  Sandbox sandbox;
  if (!running_as_root(sandbox)) return;  // the cases need other owners
  platform::TempDir install("vorn-install-");
  const auto target = vorn_test::stage_vorn(install.path());
  sandbox.write_manifest(install.path());
  // A listener's poll asks at its start and again at every pulse: it says so once as well.
  // With the guard on, the listener's own check is the one that refuses (or relays).
  struct Command {
    const char* guard;
    std::vector<std::string> args;
    const char* handed_over;
  };
  const Command commands[] = {
      {"0", {"list"}, "HANDOFF: trampoline -> "},
      {"0",
       {"poll", "p", "listen", "--once", "--pulse-interval", "0.05"},
       "HANDOFF: trampoline -> "},
      {"1", {"poll", "p", "listen", "--once", "--pulse-interval", "0.05"}, "HANDOFF:p target="},
  };
  for (const auto& command : commands) {
    std::vector<std::string> args{platform::path_to_utf8(target),
                                  platform::path_to_utf8(install.path()), command.guard};
    args.insert(args.end(), command.args.begin(), command.args.end());
    const auto owners = c.as_other ? std::string{kAsOther} + "chown -R 65534 \"$HOME\" \"$dir\"\n"
                                   : std::string{"as_other=\n"};
    const auto run = vorn_test::run_with_shell(
        sandbox,
        "vorn=\"$1\" target=\"$2\" dir=\"$3\" guard=\"$4\"\n" + owners + c.prepare +
            "\nshift 4\nZEMBRA_TRAMPOLINE_GUARD=$guard exec $as_other \"$vorn\" \"$@\"",
        args);
    const auto context = std::string{c.name.text()} + ", " + command.args.front() +
                         " with the guard " + command.guard + ": " + run.describe();
    if (!c.refusal) {
      require_contains(run.err, command.handed_over, context);
      continue;
    }
    require_lacks(run.err, "HANDOFF", context);
    const auto said = "vorn: not handing over to " + platform::path_to_utf8(target) + ": ";
    harness::require_eq(count(run.err, said), std::size_t{1}, "said once: " + context);
    require_contains(run.err, c.refusal, context);
    require_contains(run.err, "; running this copy", context);
    harness::require_eq(run.code, 0, "this copy ran the command: " + context);
  }
}

// The refusal is said at start-up, before a listener's own standard error runs: with a full
// standard error that nobody reads it must hold up neither a command nor a listener's mail, nor
// may any other warning after which a command goes on (send's about its VORN_ID). A listener
// tells what it dropped once standard error takes lines again.
HARNESS_TEST(a_refused_handoff_target_never_waits_for_a_full_standard_error) {
  Sandbox sandbox;
  platform::TempDir install("vorn-install-");
  const auto target = vorn_test::stage_vorn(install.path());
  sandbox.write_manifest(install.path());
  const auto run = vorn_test::run_with_shell(sandbox, R"sh(
chmod 757 "$2"
export ZEMBRA_TRAMPOLINE_GUARD=0
mkdir -p "$ZEMBRA_HOME/vornery/p/inbox"
mkfifo "$HOME/err" && exec 4<>"$HOME/err" && head -c 65536 /dev/zero >&4
VORN_ID=p timeout 20 "$1" whoami 2>&4 >/dev/null
echo "whoami=$?"
VORN_ID='not an id' timeout 20 "$1" send p "sent past a full standard error" 2>&4 >/dev/null
echo "send=$?"
timeout 60 "$1" poll p listen --pulse-interval 600 2>&4 >"$HOME/out" &
listener=$!
n=0
until grep -q "sent past a full standard error" "$HOME/out" 2>/dev/null || [ $n -ge 3000 ]; do
  sleep 0.01
  n=$((n + 1))
done
grep -c "sent past a full standard error" "$HOME/out"
timeout 10 grep -a -m1 " warnings* were dropped$" <&4 | tr -d '\000'
kill -TERM $listener
wait $listener
echo "poll=$?"
)sh",
                                             {platform::path_to_utf8(target)});
  for (const auto* said :
       {"whoami=0\n", "send=0\n", "\n1\n", "vorn: 1 warning were dropped\n", "poll=0\n"}) {
    require_contains(run.out, said, run.describe());
  }
}
#endif
