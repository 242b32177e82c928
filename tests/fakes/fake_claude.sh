#!/usr/bin/env bash
# Scripted stand-in for the agent program, for what the real one can't do on demand (sign-in
# prompts, status answers, rate-limit reports, an agent run's deaths, odd lines and stale sessions). Every run appends one line to $FAKE_CLAUDE_LOG:
# its pid, its folder and its arguments (each in brackets, so empty ones show). The line is
# written in one piece: a test that sees a run's line may kill that run at once, and a line
# written in parts could then be left without its end, with the next run's line joined to it.
log="${FAKE_CLAUDE_LOG:-/dev/null}"
line="$$ $PWD"
for a in "$@"; do line+=" [$a]"; done
printf '%s\n' "$line" >> "$log"

# A long-lived agent run (stream-json on standard input): one scripted turn per input line, chosen
# by FAKE_CLAUDE_AGENT. Session ids are "fake-session-<pid>" unless the run resumes one.
streaming=""
resume=""
mcp_config=""
prev=""
for a in "$@"; do
  [[ "$a" == "--input-format" ]] && streaming=1
  [[ "$prev" == "--resume" ]] && resume="$a"
  [[ "$prev" == "--mcp-config" ]] && mcp_config="$a"
  prev="$a"
done
if [[ -n "$streaming" ]]; then
  session="${resume:-fake-session-$$}"
  mode="${FAKE_CLAUDE_AGENT:-plain}"
  if [[ "$mode" == stale && -n "$resume" ]]; then
    echo "No conversation found with session ID: $resume" >&2
    printf '{"type":"result","subtype":"error_during_execution","is_error":true,"session_id":"%s","total_cost_usd":0,"errors":["No conversation found with session ID: %s"]}\n' "$resume" "$resume"
    exit 1
  fi
  # FAKE_CLAUDE_ONCE names a file: the odd mode applies while it does not exist (the first run
  # creates it), later runs are plain.
  if [[ -n "${FAKE_CLAUDE_ONCE:-}" ]]; then
    if [[ -e "$FAKE_CLAUDE_ONCE" ]]; then mode=plain; else : > "$FAKE_CLAUDE_ONCE"; fi
  fi
  # FAKE_CLAUDE_GATE names a named pipe: the run waits there before it reads its first message,
  # until a test writes a line into it (an agent that takes its time to start).
  if [[ -n "${FAKE_CLAUDE_GATE:-}" ]]; then IFS= read -r _ < "$FAKE_CLAUDE_GATE"; fi
  turn=0
  while IFS= read -r input; do
    turn=$((turn + 1))
    printf '%s input %s\n' "$$" "$input" >> "$log"
    printf '{"type":"system","subtype":"init","session_id":"%s"}\n' "$session"
    [[ -n "${FAKE_CLAUDE_WRITE:-}" ]] && echo "turn $turn" > "$FAKE_CLAUDE_WRITE"
    case "$mode" in
      background)
        printf '{"type":"system","subtype":"background_tasks_changed","tasks":[{"task_id":"t1","task_type":"local_agent"}]}\n'
        printf '{"type":"result","subtype":"success","is_error":false,"session_id":"%s","total_cost_usd":0.1,"usage":{"input_tokens":1}}\n' "$session"
        sleep 1
        printf '{"type":"system","subtype":"background_tasks_changed","tasks":[]}\n'
        printf '{"type":"system","subtype":"init","session_id":"%s"}\n' "$session" ;;
      ratelimit)
        printf '{"type":"rate_limit_event","rate_limit_info":{"status":"allowed","unifiedWindows":{"five_hour":{"utilization":0.25},"seven_day":{"utilization":0.5}}}}\n' ;;
      die)
        printf '{"type":"assistant","message":{"content":[{"type":"text","text":"working"}]},"parent_tool_use_id":null}\n'
        exit 3 ;;
      hang)
        # A turn that goes on until its command ends; then, as an agent that carries on after the
        # command it waited for was killed, it writes FAKE_CLAUDE_AFTER in its folder.
        sleep 30
        [[ -n "${FAKE_CLAUDE_AFTER:-}" ]] && echo "after $turn" > "$FAKE_CLAUDE_AFTER" ;;
      tool)
        # Starts the tool server of its --mcp-config as its own child, as an agent does, and calls
        # `inspect` with a script that never settles: the turn stays inside that tool call. At
        # SIGTERM it kills its tool server outright and ends, as an impatient agent does; SIGUSR1
        # does the same without being asked to stop, as an agent that crashes or gives up does.
        mapfile -d '' server < <(node -e 'const s = JSON.parse(process.argv[1]).mcpServers.morvane;
          process.stdout.write([s.command, ...s.args].join("\0") + "\0")' "$mcp_config")
        coproc TOOLS { exec "${server[@]}"; }
        trap 'kill -KILL "$TOOLS_PID" 2>/dev/null; exit 0' TERM USR1
        printf '%s\n' '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}' >&"${TOOLS[1]}"
        IFS= read -r reply <&"${TOOLS[0]}"
        printf '%s\n' '{"jsonrpc":"2.0","method":"notifications/initialized"}' >&"${TOOLS[1]}"
        printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"inspect","arguments":{"script":"await new Promise(() => {}); return 1"}}}' >&"${TOOLS[1]}"
        printf '%s tool server %s\n' "$$" "$TOOLS_PID" >> "$log"
        printf '{"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"mcp__morvane__inspect","input":{}}]},"parent_tool_use_id":null}\n'
        IFS= read -r reply <&"${TOOLS[0]}" ;;
      stderr)
        echo "warning: first" >&2
        printf 'second \xff line\n' >&2 ;;
      junk)
        echo "this is not JSON"
        echo "{broken"
        # FAKE_CLAUDE_JUNK_BYTES: the size of the huge line's text (5 MiB by default).
        head -c "${FAKE_CLAUDE_JUNK_BYTES:-5242880}" /dev/zero | tr '\0' 'x' | { printf '{"type":"assistant","message":{"content":[{"type":"text","text":"'; cat; printf '"}]},"parent_tool_use_id":null}\n'; } ;;
      burst)
        for ((i = 0; i < ${FAKE_CLAUDE_BURST:-10000}; i++)); do
          if [[ -n "${FAKE_CLAUDE_HUGE:-}" && $i -eq 5000 ]]; then
            head -c 5242880 /dev/zero | tr '\0' 'y' | { printf '{"type":"assistant","message":{"content":[{"type":"text","text":"'; cat; printf '"}]},"parent_tool_use_id":"sub"}\n'; }
            continue
          fi
          printf '{"type":"assistant","message":{"content":[{"type":"text","text":"line %d"}]},"parent_tool_use_id":"sub"}\n' "$i"
        done ;;
    esac
    printf '{"type":"assistant","message":{"content":[{"type":"text","text":"turn %d"}],"usage":{"input_tokens":100,"output_tokens":20}},"parent_tool_use_id":null}\n' "$turn"
    printf '{"type":"result","subtype":"success","is_error":false,"session_id":"%s","total_cost_usd":%s,"duration_ms":5,"usage":{"input_tokens":100,"output_tokens":20}}\n' "$session" "0.$turn"
    [[ "$mode" == once ]] && exit 0
    if [[ "$mode" == deaf ]]; then
      # Stops reading its input after the turn (a later message meets a closed pipe) and logs
      # that it did; it goes on with a command, and speaks once more if that command ends.
      exec 0<&-
      printf '%s closed\n' "$$" >> "$log"
      sleep 30
      printf '{"type":"assistant","message":{"content":[{"type":"text","text":"late words"}]},"parent_tool_use_id":null}\n'
      printf '{"type":"result","subtype":"success","is_error":false,"session_id":"%s","total_cost_usd":0.5,"result":"late words"}\n' "$session"
      exit 0
    fi
  done
  exit 0
fi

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
    # FAKE_CLAUDE_SUMMARY: a one-shot run answers that text as its JSON result (a new chat's
    # summary of the last one).
    if [[ -n "${FAKE_CLAUDE_SUMMARY:-}" ]]; then
      printf '{"type":"result","subtype":"success","is_error":false,"result":"%s"}\n' "$FAKE_CLAUDE_SUMMARY"
      exit 0
    fi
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
