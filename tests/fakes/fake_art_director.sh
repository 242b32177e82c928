#!/usr/bin/env bash
# Scripted stand-in for the agent program in the art director's role. A run with the art
# director's command line (it keeps no session) writes its folder and its arguments, each ended by
# a NUL byte, to $FAKE_DIRECTOR_LOG, keeps its input line in $FAKE_DIRECTOR_INPUT and then, by $FAKE_DIRECTOR:
#   answer  (default) writes the file $FAKE_DIRECTOR_ANSWER as its output
#   sleep   never answers (a child of its own, `sleep $FAKE_DIRECTOR_SLEEP` (100000 by default),
#           sleeps too, so only a group kill ends both; each test names its own length, so that
#           it counts only its own sleepers among the processes of tests running beside it)
#   silent  writes progress text and exits without a result line
#   held    answers as `answer` does once the file $FAKE_DIRECTOR_ANSWER exists (a test writes
#           it when the review is to end)
# Any other run is the project's agent: it is handed on to $FAKE_AGENT_PROGRAM unchanged.
director=""
for a in "$@"; do [[ "$a" == "--no-session-persistence" ]] && director=1; done
if [[ -z "$director" ]]; then exec "$FAKE_AGENT_PROGRAM" "$@"; fi

if [[ -n "${FAKE_DIRECTOR_LOG:-}" ]]; then
  # Whole or not at all: a test reads the file as soon as it exists.
  printf '%s\0' "$PWD" "$@" > "$FAKE_DIRECTOR_LOG.part.$$"
  mv -f "$FAKE_DIRECTOR_LOG.part.$$" "$FAKE_DIRECTOR_LOG"
fi
cat > "${FAKE_DIRECTOR_INPUT:-/dev/null}"
case "${FAKE_DIRECTOR:-answer}" in
  sleep)
    sleep "${FAKE_DIRECTOR_SLEEP:-100000}" &
    wait ;;
  silent)
    echo "Reviewing the pages..."
    echo ;;
  held)
    while [[ ! -e "$FAKE_DIRECTOR_ANSWER" ]]; do sleep 0.05; done
    cat "$FAKE_DIRECTOR_ANSWER" ;;
  *)
    cat "$FAKE_DIRECTOR_ANSWER" ;;
esac
