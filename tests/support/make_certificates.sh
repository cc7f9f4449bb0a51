#!/bin/sh
# make_certificates.sh DIR: a test certificate authority (ca.pem) and, signed by
# it, a certificate for localhost and 127.0.0.1 (server.pem/key) and one for
# another host name (other.pem/key); plus a self-signed one (untrusted.pem/key).
set -eu
dir=$1
cd "$dir"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tamsel test CA" -keyout ca.key -out ca.pem
leaf() { # name subject-alt-names
  quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$2" > "$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "$1.ext" -out "$1.pem"
}
leaf server "DNS:localhost,IP:127.0.0.1"
leaf other "DNS:other.example"
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout untrusted.key -out untrusted.pem
