-- SPDX-License-Identifier: Apache-2.0
-- GET with one header whose value is the next line of a file, each line
-- used once per thread's share (thread i takes lines i, i + T, ...), so that
-- tokens spent once are each presented once; a thread that runs out starts
-- its share again (the origin then answers those 401).
--   header=NAME   the header (default Authorization)
--   lines=FILE    one value per line
local values = {}
local at = 0
on_init(function()
    local f = assert(io.open(args.lines, "r"), "header_lines.lua: lines=FILE names no readable file")
    local threads = tonumber(args.threads or "1")
    local n = 0
    for line in f:lines() do
        if n % threads == thread_index then values[#values + 1] = line end
        n = n + 1
    end
    f:close()
    assert(#values > 0, "header_lines.lua: no line for this thread")
end)

function request()
    at = at % #values + 1
    local headers = {}
    headers[args.header or "Authorization"] = values[at]
    return wrk.format(nil, nil, headers)
end
