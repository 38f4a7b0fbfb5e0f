-- SPDX-License-Identifier: Apache-2.0
-- Shared by the scenarios of load.sh, which puts this file before the
-- scenario's: the script's arguments (key=value after wrk's --), a pace of
-- a fixed rate, and the report line that load.sh reads.
--   rate=N     requests per second in total, spread evenly over the threads;
--              without it, each connection sends its next request as soon as
--              its answer is in (the peak)
--   threads=N  wrk's thread count, to split the rate (load.sh passes it)
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } chaum_timespec;
int clock_gettime(int clock, chaum_timespec *now);
]]
local CLOCK_MONOTONIC = 1

args = {}
local function parse_args(list)
    for _, a in ipairs(list or {}) do
        local k, v = a:match("^([%w_]+)=(.*)$")
        if k then args[k] = v end
    end
end

local function now_ms()
    local t = ffi.new("chaum_timespec")
    ffi.C.clock_gettime(CLOCK_MONOTONIC, t)
    return tonumber(t.tv_sec) * 1000 + tonumber(t.tv_nsec) / 1e6
end

local interval_ms = nil
local next_ms = nil
-- A thread behind its schedule catches up at most this much, so that a
-- stall does not turn into a burst.
local catch_up_ms = 1000
local scenario_init = nil

function init(list)
    parse_args(list)
    local rate = tonumber(args.rate or "")
    local threads = tonumber(args.threads or "1")
    if rate and rate > 0 then
        interval_ms = 1000 * threads / rate
    end
    if scenario_init then scenario_init() end
end

-- Scenarios set their own initialisation through this, after the arguments.
function on_init(f)
    scenario_init = f
end

function delay()
    if not interval_ms then return 0 end
    local now = now_ms()
    if not next_ms or next_ms < now - catch_up_ms then next_ms = now end
    next_ms = next_ms + interval_ms
    local wait = next_ms - now
    return wait > 0 and wait or 0
end

-- Threads get their numbers, so that a scenario can give each its own part
-- of a list (tokens are spent once), and are kept for what done() reads of
-- them (statuses.lua).
local thread_count = 0
threads_made = {}
function setup(thread)
    thread:set("thread_index", thread_count)
    thread_count = thread_count + 1
    threads_made[#threads_made + 1] = thread
end

-- What statuses.lua adds to the report line.
report_extra = nil

function done(summary, latency, requests)
    local seconds = summary.duration / 1e6
    local e = summary.errors
    io.write(string.format(
        "report rps=%.1f p50_ms=%.3f p99_ms=%.3f requests=%d errors=%d non2xx=%d%s\n",
        summary.requests / seconds, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        summary.requests, e.connect + e.read + e.write + e.timeout, e.status,
        report_extra and report_extra(latency) or ""))
end
