# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that start servers on loopback ports of their own.

# random_port: a port to try, below the kernel's ephemeral range, which busy
# loopback clients (load tests beside this one) may hold at any moment.
random_port() {
    local lowest=10000 ephemeral_low=32768
    read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
    [ "$ephemeral_low" -gt $((lowest + 1000)) ] || ephemeral_low=$((lowest + 20000))
    echo $((lowest + RANDOM % (ephemeral_low - lowest)))
}

# free_port [TAKEN...]: a port on 127.0.0.1 that nothing listens on now and
# that is none of TAKEN; the caller's server may still lose it to another
# process, and then tries again.
free_port() {
    local port
    for _ in $(seq 1 100); do
        port="$(random_port)"
        [[ " $* " == *" $port "* ]] && continue
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "no free port found" >&2
    return 1
}
