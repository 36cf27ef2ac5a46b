#!/usr/bin/env bash
# The transfer soak alone: bench/transfer_soak.sh [TRANSFERS] (default 1000
# round trips with the relay's faults off, then a tenth of them with random
# drops). Everything else as in bench/soak.sh, whose second half it is.
exec "$(dirname "$0")/soak.sh" 0 "${1:-1000}"
