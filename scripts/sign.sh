#!/usr/bin/env bash
# usage: scripts/sign.sh KEY FILE
# Writes FILE.sig: the Ed25519 signature (64 bytes) of the SHA-256 digest of FILE's bytes, made with the PEM private
# key KEY. The helper tool and the application run as root only programs whose signature matches the public key
# their build compiled in (DRAVEL_TRUST_PUBLIC_KEY).
set -euo pipefail
key="${1:?usage: scripts/sign.sh KEY FILE}"
file="${2:?usage: scripts/sign.sh KEY FILE}"
digest="$(mktemp)"
trap 'rm -f "$digest"' EXIT
openssl dgst -sha256 -binary -out "$digest" "$file"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$digest" -out "$file.sig"
