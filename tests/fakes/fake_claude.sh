#!/usr/bin/env bash
# Scripted stand-in for the agent program, for what the real one can't do on demand (sign-in
# prompts, status answers, rate-limit reports). Every run appends one line to $FAKE_CLAUDE_LOG:
# its pid, its folder and its arguments (each in brackets, so empty ones show).
log="${FAKE_CLAUDE_LOG:-/dev/null}"
{
  printf '%s %s' "$$" "$PWD"
  for a in "$@"; do printf ' [%s]' "$a"; done
  printf '\n'
} >> "$log"

case "$1" in
  --version)
    case "${FAKE_CLAUDE_VERSION:-plain}" in
      plain) printf '  2.1.7 (Claude Code)\r\nmore\n' ;;
      stderr) printf '3.0.0\n' >&2 ;;
      empty) ;;
      fail) echo "broken" >&2; exit 1 ;;
    esac
    exit 0 ;;
  auth)
    case "$2" in
      login)
        printf 'Opening the browser.\nIf it did not open: https://claude.ai/oauth/authorize?a=1&amp;b=2&amp;c=3 (copy it)\n'
        sleep 0.05
        printf 'also https://example.com/second\n'
        sleep 0.05
        printf 'Paste code here if prompted > '
        read -r code || exit 3
        printf 'code [%s]\n' "$code" >> "$log"
        if [[ "$code" == good* ]]; then echo "Login successful."; exit 0; fi
        echo "Invalid code" >&2
        exit 1 ;;
      status)
        printf '%s' "${FAKE_CLAUDE_STATUS-{\"loggedIn\": true, \"email\": \"ada@example.com\"\}}"
        exit "${FAKE_CLAUDE_STATUS_EXIT:-0}" ;;
      logout) echo "Logged out."; exit 0 ;;
    esac ;;
  update)
    echo "warning: nothing" >&2
    [[ "${FAKE_CLAUDE_UPDATE:-}" == quiet ]] || printf '  Current version: 2.1.7\nUp to date\n\n'
    exit 0 ;;
  -p)
    echo "plain text before the events"
    echo '{"type":"system","subtype":"init","session_id":"probe-session"}'
    echo '{"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1700000000}}'
    echo '{"type":"assistant","message":{"content":[{"type":"text","text":"ok"}]}}'
    if [[ -n "${FAKE_CLAUDE_TWO_REPORTS:-}" ]]; then
      echo '{"type":"rate_limit_event","rate_limit_info":{"status":"allowed_warning"}}'
    fi
    if [[ -n "${FAKE_CLAUDE_HANG:-}" ]]; then sleep 30; fi
    echo '{"type":"result","subtype":"success"}'
    exit 1 ;;
esac
echo "unknown arguments" >&2
exit 2
