-- SPDX-License-Identifier: Apache-2.0
-- Put after a scenario (load.sh --statuses): every answer's status counted,
-- and the report line ends with the slowest answer and the counts:
--   ... max_ms=2001.370 statuses=401:20345,503:40
-- wrk reads every answer's head for it, so peaks are measured without.
status_text = ""
local counts = {}

function response(status, headers, body)
    counts[status] = (counts[status] or 0) + 1
    local parts = {}
    for s, n in pairs(counts) do parts[#parts + 1] = s .. ":" .. n end
    status_text = table.concat(parts, ",")
end

report_extra = function(latency)
    local total = {}
    for _, t in ipairs(threads_made) do
        for pair in string.gmatch(t:get("status_text") or "", "[^,]+") do
            local s, n = pair:match("^(%d+):(%d+)$")
            total[tonumber(s)] = (total[tonumber(s)] or 0) + tonumber(n)
        end
    end
    local keys = {}
    for s in pairs(total) do keys[#keys + 1] = s end
    table.sort(keys)
    local parts = {}
    for _, s in ipairs(keys) do parts[#parts + 1] = s .. ":" .. total[s] end
    return string.format(" max_ms=%.3f statuses=%s", latency.max / 1000, table.concat(parts, ","))
end
