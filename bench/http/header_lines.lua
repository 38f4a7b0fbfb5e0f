-- SPDX-License-Identifier: Apache-2.0
-- GET with one header whose value is the next line of a file, each line
-- used once per thread's share (thread i takes lines i, i + T, ...), so that
-- tokens spent once are each presented once; a thread that runs out starts
-- its share again (the origin then answers those 401). The file is read as
-- the run goes, not held, so that a run of millions of tokens costs wrk no
-- memory.
--   header=NAME   the header (default Authorization)
--   lines=FILE    one value per line
local file = nil
local threads = 1
local seen = 0

on_init(function()
    file = assert(io.open(args.lines, "r"), "header_lines.lua: lines=FILE names no readable file")
    threads = tonumber(args.threads or "1")
end)

-- The next line of this thread's share, from the start again after the end.
local function next_value()
    local wrapped = false
    while true do
        local line = file:read("*l")
        if line == nil then
            assert(not wrapped, "header_lines.lua: no line for this thread")
            wrapped = true
            file:seek("set", 0)
            seen = 0
        else
            seen = seen + 1
            if (seen - 1) % threads == thread_index then return line end
        end
    end
end

function request()
    local headers = {}
    headers[args.header or "Authorization"] = next_value()
    return wrk.format(nil, nil, headers)
end
