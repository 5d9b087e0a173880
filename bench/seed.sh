#!/usr/bin/env bash
# Seeds the benchmark's data set through the API of the server at $1 and writes what the
# scenarios need (ids, token, stored file names) as shell assignments to $2/seed.env.
#
#   50 users (registered in parallel); user 1 owns the project "Website relaunch", users
#   2..20 are its members (20 members with the owner's own row); 200 tasks, each with 3
#   comments, 2 subtasks and one small file; a 1 MiB and a 10 MiB file; a second project
#   with the same members that takes the writes of the load scenarios.
#
# Many requests go through one curl process each (a config file of transfers, run with
# --parallel over kept-alive connections), so seeding takes seconds, not minutes.
set -euo pipefail

BASE=$1
WORK=$2
SEED=$WORK/seed
mkdir -p "$SEED/out"

readonly USERS=50
readonly MEMBERS=20   # the owner and 19 added users
readonly TASKS=200
readonly PASSWORD="Bench-pass-2024"
readonly PARALLEL=16

email() { printf 'bench-user-%02d@tarnwell.test' "$1"; }

fail() {
  echo "seed: $*" >&2
  exit 1
}

# The first value of "key":"..." or "key":123 in file $1, found right after the marker $3
# (such as '"data":{') when one is given.
json_string() { grep -o "${3:-}\"$2\":\"[^\"]*\"" "$1" | head -n1 | sed 's/.*:"//; s/"$//'; }
json_number() { grep -o "${3:-}\"$2\":[0-9][0-9]*" "$1" | head -n1 | sed 's/.*://'; }

# Runs the transfers of config file $1 in parallel; every one must answer 2xx.
run_config() {
  local config=$1 what=$2 codes
  sed -i '$d' "$config"  # the last "next" would start an empty transfer
  codes=$(curl --silent --show-error --no-progress-meter --parallel --parallel-max "$PARALLEL" \
    --config "$config") || fail "$what: curl failed"
  local total bad
  total=$(printf '%s\n' "$codes" | grep -c . || true)
  bad=$(printf '%s\n' "$codes" | grep -vc '^2[0-9][0-9]$' || true)
  if [ "$bad" -ne 0 ]; then
    fail "$what: $bad of $total requests did not answer 2xx ($(printf '%s\n' "$codes" | sort | uniq -c | tr '\n' ' '))"
  fi
}

# One transfer in a curl config file. Arguments: method url token body [output]. The body
# is JSON, escaped here for the config syntax.
emit_json() {
  local method=$1 url=$2 token=$3 body=$4 out=${5:-/dev/null}
  body=${body//\\/\\\\}
  body=${body//\"/\\\"}
  printf 'url = "%s"\nrequest = "%s"\nheader = "Content-Type: application/json"\n' "$url" "$method"
  [ -n "$token" ] && printf 'header = "Authorization: Bearer %s"\n' "$token"
  printf 'data = "%s"\noutput = "%s"\nwrite-out = "%%{http_code}\\n"\nnext\n' "$body" "$out"
}

# 1. Users, in parallel: each registration hashes a password.
config=$SEED/users.conf
: >"$config"
for i in $(seq 1 $USERS); do
  emit_json POST "$BASE/api/v1/auth/register" "" \
    "{\"email\":\"$(email "$i")\",\"password\":\"$PASSWORD\",\"first_name\":\"User$i\",\"last_name\":\"Bench\"}" \
    "$SEED/out/user_$i.json" >>"$config"
done
run_config "$config" "register"

declare -a TOKEN_OF ID_OF
for i in $(seq 1 $USERS); do
  TOKEN_OF[$i]=$(json_string "$SEED/out/user_$i.json" token)
  ID_OF[$i]=$(json_number "$SEED/out/user_$i.json" id '"user":{')
  [ -n "${TOKEN_OF[$i]}" ] && [ -n "${ID_OF[$i]}" ] || fail "no token or id in the registration of user $i"
done
OWNER_TOKEN=${TOKEN_OF[1]}

# 2. The two projects, then their members.
create_project() {
  local name=$1 out=$2
  curl --silent --show-error --fail -X POST "$BASE/api/v1/projects" \
    -H "Authorization: Bearer $OWNER_TOKEN" -H "Content-Type: application/json" \
    -d "{\"name\":\"$name\",\"description\":\"Benchmark data set\",\"color\":\"#10b981\"}" >"$out" ||
    fail "create project $name"
  json_number "$out" id '"data":{'
}
PROJECT_ID=$(create_project "Website relaunch" "$SEED/out/project.json")
WRITE_PROJECT_ID=$(create_project "Load writes" "$SEED/out/write_project.json")
[ -n "$PROJECT_ID" ] && [ -n "$WRITE_PROJECT_ID" ] || fail "no project id"

config=$SEED/members.conf
: >"$config"
for p in "$PROJECT_ID" "$WRITE_PROJECT_ID"; do
  for i in $(seq 2 $MEMBERS); do
    role=member
    [ "$i" -le 4 ] && role=manager
    emit_json POST "$BASE/api/v1/projects/$p/members" "$OWNER_TOKEN" \
      "{\"user_id\":${ID_OF[$i]},\"role\":\"$role\"}" >>"$config"
  done
done
# Sequential on one connection: each addition reads and rewrites the member list.
sed -i '$d' "$config"
codes=$(curl --silent --show-error --config "$config") || fail "add members: curl failed"
[ "$(printf '%s\n' "$codes" | grep -vc '^200$' || true)" -eq 0 ] || fail "add members: $codes"

# 3. The tasks, created by the members in turn and assigned to them.
PRIORITIES=(low medium high urgent)
config=$SEED/tasks.conf
: >"$config"
for t in $(seq 1 $TASKS); do
  author=$(( (t % MEMBERS) + 1 ))
  assignee=$(( ((t * 7) % MEMBERS) + 1 ))
  day=$(( (t % 28) + 1 ))
  emit_json POST "$BASE/api/v1/projects/$PROJECT_ID/tasks" "${TOKEN_OF[$author]}" \
    "{\"title\":\"Task $t: review the page layout and the copy\",\"description\":\"Check the layout on desktop and mobile, fix the broken links, update the screenshots in the docs and ask design for the final icons. Ref #$t.\",\"priority\":\"${PRIORITIES[$((t % 4))]}\",\"due_date\":\"2030-03-$(printf %02d $day)T17:00:00Z\",\"assigned_to_id\":${ID_OF[$assignee]}}" \
    "$SEED/out/task_$t.json" >>"$config"
done
run_config "$config" "create tasks"

TASK_IDS=()
for t in $(seq 1 $TASKS); do
  id=$(json_number "$SEED/out/task_$t.json" id '"data":{')
  [ -n "$id" ] || fail "no id in task answer $t"
  TASK_IDS+=("$id")
done

# 4. Per task: 3 comments, 2 subtasks and a small file with its task_id.
head -c 3072 /dev/urandom | base64 >"$SEED/notes.txt"
config=$SEED/details.conf
: >"$config"
for idx in "${!TASK_IDS[@]}"; do
  task=${TASK_IDS[$idx]}
  url="$BASE/api/v1/projects/$PROJECT_ID/tasks/$task"
  for k in 1 2 3; do
    author=$(( ((idx + k) % MEMBERS) + 1 ))
    emit_json POST "$url/comments" "${TOKEN_OF[$author]}" \
      "{\"content\":\"Comment $k on task $task: looks good on desktop, the mobile menu still overlaps the logo.\"}" >>"$config"
  done
  for k in 1 2; do
    assignee=$(( ((idx * 3 + k) % MEMBERS) + 1 ))
    emit_json POST "$url/subtasks" "${TOKEN_OF[1]}" \
      "{\"title\":\"Subtask $k of task $task\",\"description\":\"Split out of the parent task\",\"assigned_to_id\":${ID_OF[$assignee]}}" >>"$config"
  done
  author=$(( (idx % MEMBERS) + 1 ))
  printf 'url = "%s"\nheader = "Authorization: Bearer %s"\nform = "file=@%s;filename=notes-%s.txt;type=text/plain"\nform = "task_id=%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\nnext\n' \
    "$BASE/api/v1/projects/$PROJECT_ID/files" "${TOKEN_OF[$author]}" "$SEED/notes.txt" "$task" "$task" >>"$config"
done
run_config "$config" "comments, subtasks and files"

# 5. The two large files, stored in the listed project.
head -c $((1 << 20)) /dev/urandom >"$SEED/file-1m.bin"
head -c $((10 << 20)) /dev/urandom >"$SEED/file-10m.bin"
upload() {
  local path=$1 out=$2
  curl --silent --show-error --fail -X POST "$BASE/api/v1/projects/$PROJECT_ID/files" \
    -H "Authorization: Bearer $OWNER_TOKEN" -F "file=@$path;type=application/octet-stream" >"$out" ||
    fail "upload $path"
}
upload "$SEED/file-1m.bin" "$SEED/out/file1.json"
upload "$SEED/file-10m.bin" "$SEED/out/file10.json"
FILE1_ID=$(json_number "$SEED/out/file1.json" id '"data":{')
FILE1_NAME=$(json_string "$SEED/out/file1.json" file_name)
FILE10_ID=$(json_number "$SEED/out/file10.json" id '"data":{')
FILE10_NAME=$(json_string "$SEED/out/file10.json" file_name)
[ -n "$FILE1_ID" ] && [ -n "$FILE1_NAME" ] && [ -n "$FILE10_ID" ] && [ -n "$FILE10_NAME" ] ||
  fail "no id or stored name in the upload answers"

# 6. The scenarios' token comes from one login of a member (not the registration's token).
curl --silent --show-error --fail -X POST "$BASE/api/v1/auth/login" -H "Content-Type: application/json" \
  -d "{\"email\":\"$(email 2)\",\"password\":\"$PASSWORD\"}" >"$SEED/out/login.json" || fail "login"
TOKEN=$(json_string "$SEED/out/login.json" token)
[ -n "$TOKEN" ] || fail "no token in the login answer"

emails=()
for i in $(seq 1 $USERS); do emails+=("$(email "$i")"); done
members=()
for i in $(seq 1 $MEMBERS); do members+=("${ID_OF[$i]}"); done

{
  printf 'PROJECT_ID=%q\nWRITE_PROJECT_ID=%q\nTOKEN=%q\n' "$PROJECT_ID" "$WRITE_PROJECT_ID" "$TOKEN"
  printf 'TASK_IDS=%q\n' "$(IFS=,; echo "${TASK_IDS[*]}")"
  printf 'MEMBER_IDS=%q\n' "$(IFS=,; echo "${members[*]}")"
  printf 'EMAILS=%q\nPASSWORD=%q\nFIRST_EMAIL=%q\n' "$(IFS=,; echo "${emails[*]}")" "$PASSWORD" "$(email 1)"
  printf 'FILE1_ID=%q\nFILE1_NAME=%q\nFILE10_ID=%q\nFILE10_NAME=%q\n' "$FILE1_ID" "$FILE1_NAME" "$FILE10_ID" "$FILE10_NAME"
  printf 'FILE10_LOCAL=%q\n' "$SEED/file-10m.bin"
} >"$WORK/seed.env"
