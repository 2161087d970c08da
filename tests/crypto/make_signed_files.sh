#!/bin/sh
# Makes the signed files the crypto tests decode, and what openssl itself
# says about their certificates, in DIR:
#   signed.exe        a copy of PE_FILE signed by osslsigncode with the
#                     signer's certificate and a second one, signing time
#                     1700000000 (2023-11-14 22:13:20 UTC)
#   signature.der     its PKCS#7 blob, as osslsigncode extracts it
#   certificates.txt  openssl x509's texts of the blob's certificates, in
#                     the blob's order, a blank line after each
#   nested.exe        signed.exe's input signed with SHA-256 and time-stamped
#                     by a time-stamping authority of osslsigncode's own
#                     (RFC 3161, time 1700000000), then a SHA-1 signature
#                     nested in it (signingTime 1700000100)
#   nested.der        its PKCS#7 blob
#   time_stamped.txt  "yes", or "no" where osslsigncode cannot time-stamp
#   nested_digests.txt  the file's digests osslsigncode verify computes, one
#                     a signature, in lower-case hex
#   no_signer.der     SignedData with a certificate and no signer
#   not_signed.der    PKCS#7 of another type (data)
# Usage: make_signed_files.sh OPENSSL OSSLSIGNCODE PE_FILE DIR
set -eu
openssl=$1
osslsigncode=$2
pe_file=$3
dir=$4
cd "$dir"

"$openssl" req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout signer.key \
  -out signer.pem -subj "/C=DE/O=Twinlens Tests/CN=Test Signer" -set_serial 0x1A2B3C4D5E6F \
  2>/dev/null
# A name with every character RFC 4514 escapes, a multi-valued RDN, UTF-8
# in two scripts, an attribute without a short RFC 4514 name; a serial whose
# first byte has the sign bit (so DER puts a zero byte before it); validity
# past 2049, which certificates write as GeneralizedTime.
"$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 40000 \
  -keyout awkward.key -out awkward.pem -utf8 -multivalue-rdn \
  -subj "/C=DE/ST=Bayern/L=München/O=Twinlens Tests\, Ltd./OU=A+OU=测试/CN=#Test \"Signer\" <x>;y\\\\z /emailAddress=test@example.org" \
  -set_serial 0x80FF00112233445566778899AABBCCDDEEFF0011 2>/dev/null
cat signer.pem awkward.pem >chain.pem

rm -f signed.exe
"$osslsigncode" sign -certs chain.pem -key signer.key -h sha256 -st 1700000000 \
  -in "$pe_file" -out signed.exe >/dev/null
# As PEM, then DER by openssl: osslsigncode 2.5 (Debian 12's) writes the
# WIN_CERTIFICATE header before the DER, later versions do not.
rm -f signature.pem
"$osslsigncode" extract-signature -pem -in signed.exe -out signature.pem >/dev/null
"$openssl" pkcs7 -in signature.pem -outform DER -out signature.der

# A time-stamping authority's certificate: its extended key usage is
# time stamping alone, and critical.
"$openssl" req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout authority.key \
  -out authority.pem -subj "/C=DE/O=Twinlens Tests/CN=Test Time-Stamping Authority" \
  -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
rm -f stamped.exe nested.exe nested.pem
# osslsigncode's own authority came with version 2.6; Debian 12's 2.5 signs
# without a time stamp, and time_stamped.txt says which.
if "$osslsigncode" --help 2>&1 | grep -q -- -TSA-certs; then
  set -- -TSA-certs authority.pem -TSA-key authority.key -TSA-time 1700000000
  echo yes >time_stamped.txt
else
  set --
  echo no >time_stamped.txt
fi
"$osslsigncode" sign -certs signer.pem -key signer.key -h sha256 -time 1700000000 "$@" \
  -in "$pe_file" -out stamped.exe >/dev/null
"$osslsigncode" sign -nest -certs signer.pem -key signer.key -h sha1 -time 1700000100 \
  -in stamped.exe -out nested.exe >/dev/null
"$osslsigncode" extract-signature -pem -in nested.exe -out nested.pem >/dev/null
"$openssl" pkcs7 -in nested.pem -outform DER -out nested.der
# verify fails on the self-signed chain; the digests it prints are its own.
"$osslsigncode" verify -in nested.exe 2>/dev/null |
  awk '/^Calculated message digest/ { print tolower($5) }' >nested_digests.txt

# One PEM file per certificate of the blob, in its order.
"$openssl" pkcs7 -inform DER -in signature.der -print_certs |
  awk '/BEGIN CERTIFICATE/ { n++ } n { print > ("blob-certificate-" n ".pem") }'
: >certificates.txt
n=1
while [ -f "blob-certificate-$n.pem" ]; do
  "$openssl" x509 -in "blob-certificate-$n.pem" -noout -subject -issuer -serial -fingerprint \
    -sha256 -startdate -enddate -nameopt RFC2253,-esc_msb -dateopt iso_8601 >>certificates.txt
  echo >>certificates.txt
  rm "blob-certificate-$n.pem"
  n=$((n + 1))
done

"$openssl" crl2pkcs7 -nocrl -certfile signer.pem -outform DER -out no_signer.der
printf 'Twinlens' | "$openssl" cms -data_create -outform DER -out not_signed.der
