#!/usr/bin/env bash
# Test-signs a kernel driver: a code-signing test certificate made once per build directory
# with openssl (its key never leaves the build directory), the signature by osslsigncode.
#   sign_driver.sh UNSIGNED.sys SIGNED.SYS KEY_DIRECTORY
set -euo pipefail
unsigned=$1 signed=$2 keys=$3
mkdir -p "$keys"
# the build signs its drivers at the same time: one of them makes the certificate, the others
# wait for it (two made at once would leave a driver signed with a key that is gone)
exec 9>"$keys/.lock"
flock 9
if [ ! -s "$keys/test-signing.crt" ] || [ ! -s "$keys/test-signing.key" ]; then
    openssl req -x509 -newkey rsa:2048 -sha256 -days 3650 -nodes -subj "/CN=ORBWIN Test Signing" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -keyout "$keys/test-signing.key" -out "$keys/test-signing.crt" 2>/dev/null
    chmod 600 "$keys/test-signing.key"
fi
rm -f "$signed.tmp"
osslsigncode sign -certs "$keys/test-signing.crt" -key "$keys/test-signing.key" -h sha256 \
    -n "ORBWIN hardware access driver (test)" -in "$unsigned" -out "$signed.tmp" >/dev/null
osslsigncode verify -CAfile "$keys/test-signing.crt" -in "$signed.tmp" >/dev/null
mv "$signed.tmp" "$signed"
