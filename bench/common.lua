-- Shared by the wrk scripts of the benchmark: the bearer token from the environment, thread
-- numbering, optional pacing, and one machine-readable result line for bench/report.py.
local M = {}

-- Filled in the setup environment only (done() runs there too).
local threads = {}

-- The token the harness got from one login with curl; absent for the public routes.
-- BENCH_ACCEPT_ENCODING: sent as Accept-Encoding (the compressed list).
function M.auth()
  local token = os.getenv("TOKEN")
  if token and token ~= "" then
    wrk.headers["Authorization"] = "Bearer " .. token
  end
  local encoding = os.getenv("BENCH_ACCEPT_ENCODING")
  if encoding and encoding ~= "" then
    wrk.headers["Accept-Encoding"] = encoding
  end
end

function M.setup(thread)
  thread:set("thread_index", #threads)
  threads[#threads + 1] = thread
end

local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } bench_timespec;
int clock_gettime(int clk_id, bench_timespec *tp);
int open(const char *path, int flags, int mode);
int close(int fd);
void *mmap(void *addr, size_t length, int prot, int flags, int fd, long offset);
]]
local ts = ffi.new("bench_timespec")
local CLOCK_MONOTONIC = 1

function M.now_ms()
  ffi.C.clock_gettime(CLOCK_MONOTONIC, ts)
  return tonumber(ts.tv_sec) * 1000 + tonumber(ts.tv_nsec) / 1e6
end

-- BENCH_DELAY_MS: each connection pauses this long before each request (the /health probe
-- next to the login load).
function M.pacing()
  local ms = tonumber(os.getenv("BENCH_DELAY_MS") or "")
  if ms and ms > 0 then
    delay = function() return ms end
  end
end

-- A file of 64 counters shared between wrk processes (bench/run.sh creates it, 512 zero
-- bytes): each thread of the counting process writes only its own slot, so no update is lost.
local kSlots = 64
function M.counters(path)
  local O_RDWR, PROT_RW, MAP_SHARED = 2, 3, 1
  local fd = ffi.C.open(path, O_RDWR, 0)
  assert(fd >= 0, "cannot open " .. path)
  local p = ffi.C.mmap(nil, kSlots * 8, PROT_RW, MAP_SHARED, fd, 0)
  ffi.C.close(fd)
  assert(tonumber(ffi.cast("intptr_t", p)) ~= -1, "cannot map " .. path)
  return ffi.cast("volatile int64_t *", p)
end

function M.sum(counters)
  local total = 0
  for i = 0, kSlots - 1 do total = total + tonumber(counters[i]) end
  return total
end

-- BENCH_COUNT_FILE: count every request sent in this thread's slot (the list side of the
-- mixed scenario; the requests are the static one of the command line).
function M.count_requests()
  local path = os.getenv("BENCH_COUNT_FILE")
  if not path or path == "" then return end
  local counters, slot, req
  init = function(args)
    counters = M.counters(path)
    slot = (thread_index or 0) % kSlots
    req = wrk.format()
  end
  request = function()
    counters[slot] = counters[slot] + 1
    return req
  end
end

-- BENCH_FOLLOW_FILE and BENCH_FOLLOW_EVERY=N: send one request for every N counted in the
-- file by the other wrk (the create side of the mixed scenario: one create per nine lists).
-- A request whose turn has not come waits for the time the other side needs to get there
-- at its current pace, so the share stays exact over the run whatever the latencies.
function M.follow()
  local path = os.getenv("BENCH_FOLLOW_FILE")
  local every = tonumber(os.getenv("BENCH_FOLLOW_EVERY") or "")
  if not path or path == "" or not every then return false end
  local counters, sent, start_ms, start_count
  delay = function()
    if not counters then
      counters = M.counters(path)
      sent = 0
      start_ms = M.now_ms()
      start_count = M.sum(counters)
    end
    sent = sent + 1
    local counted = M.sum(counters)
    local needed = sent * every - (counted - start_count)
    if needed <= 0 then return 0 end
    local elapsed = M.now_ms() - start_ms
    local pace = (counted - start_count) / math.max(elapsed, 1)  -- per ms
    if pace <= 0 then return 50 end
    return math.min(1000, math.max(1, math.floor(needed / pace)))
  end
  return true
end

-- Comma-separated list from the environment, as a Lua array of strings.
-- A function that serves `requests` in turn, each thread starting at its own place (the
-- stride apart), as independent clients would.
function M.cycle(requests, stride)
  local i = ((thread_index or 0) * stride) % #requests + 1
  return function()
    local r = requests[i]
    i = i % #requests + 1
    return r
  end
end

function M.list(name)
  local out = {}
  for item in string.gmatch(os.getenv(name) or "", "[^,]+") do
    out[#out + 1] = item
  end
  return out
end

function M.done(summary, latency, requests)
  local e = summary.errors
  local function us(p) return math.floor(latency:percentile(p)) end
  io.write(string.format(
    '@@RESULT {"requests":%d,"duration_us":%d,"bytes":%d,"p50_us":%d,"p90_us":%d,' ..
    '"p99_us":%d,"max_us":%d,"mean_us":%.1f,"err_connect":%d,"err_read":%d,' ..
    '"err_write":%d,"err_status":%d,"err_timeout":%d}\n',
    summary.requests, summary.duration, summary.bytes, us(50), us(90), us(99),
    math.floor(latency.max), latency.mean, e.connect, e.read, e.write, e.status, e.timeout))
end

-- The globals every script wants.
function M.install()
  M.auth()
  if not M.follow() then M.pacing() end
  setup = M.setup
  done = M.done
end

return M
