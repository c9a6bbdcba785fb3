#!/bin/sh
# Remakes the LibreOffice fixtures of the rich-text tests. LibreOffice is not
# part of the build (too large for CI); run this by hand where it is
# installed and commit the results:
#   apt-get install libreoffice-writer-nogui
#   tests/data/richtext/make-fixtures.sh
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp libreoffice-source.html red.png "$work/"
# Read as a Writer document (not a Writer/Web one), so that Writer's RTF filter writes it.
soffice --headless -env:UserInstallation=file://"$work"/profile \
    --infilter="HTML (StarWriter)" --convert-to "rtf:Rich Text Format" \
    --outdir "$work" "$work/libreoffice-source.html" >/dev/null 2>&1
cp "$work/libreoffice-source.rtf" libreoffice.rtf

# What LibreOffice reads of our own writer's output (varnoth-writer.rtf is made
# by tst_RtfCodec with VARNOTH_UPDATE_FIXTURES=1).
cp varnoth-writer.rtf "$work/"
soffice --headless -env:UserInstallation=file://"$work"/profile \
    --convert-to "html:HTML (StarWriter)" --outdir "$work" "$work/varnoth-writer.rtf" >/dev/null 2>&1
cp "$work/varnoth-writer.html" varnoth-writer.libreoffice.html
