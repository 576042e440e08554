// Delivery records as a listener leaves them on disk: one file made ahead serves the records of a
// second as their names, and an idle listener leaves it alone.

#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "sandbox.hpp"

using vorn_test::Sandbox;

#ifndef _WIN32  // a shell drives the listener
HARNESS_TEST(an_idle_listener_makes_its_record_ahead_once_and_leaves_it) {
  Sandbox sandbox;
  // The file that served a second's records is replaced once that second is over; after that,
  // waiting for the next message makes no file again and again (each a search of the disk for a
  // free inode).
  const auto run = vorn_test::run_with_shell(sandbox, R"sh(
dir="$ZEMBRA_HOME/vornery/idle"
"$1" poll idle listen --pulse-interval 60 >"$HOME/out" 2>"$HOME/err" &
until [ -e "$dir/ready" ]; do sleep 0.01; done
name=$("$1" send idle one)
until [ -e "$dir/delivered/$name" ]; do sleep 0.01; done
sleep 1.5
before=$(stat -c '%i %y' "$dir"/.next-record*)
sleep 1
after=$(stat -c '%i %y' "$dir"/.next-record*)
kill -TERM $!
wait $!
[ -e "$dir/delivered/$name" ] || echo "the record went"
if [ "$before" = "$after" ]; then echo same; else echo "made again: $before / $after"; fi
)sh");
  harness::require_eq(run.code, 0, run.describe());
  harness::require_eq(run.out, std::string{"same\n"}, run.describe());
}
#endif
