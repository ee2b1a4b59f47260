#!/usr/bin/python3
"""The AppStream metainfo and the desktop entry validate, and agree with each
other, with the project's version and with the pictures in docs/.

    metainfo_test.py METAINFO DESKTOP_ENTRY VERSION SOURCE_DIR
"""
import configparser
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

metainfo, desktop, version, source = sys.argv[1:5]
failures = []


def validate(command):
    """Runs a validator; anything it prints beyond success is a failure."""
    run = subprocess.run(command, capture_output=True, text=True)
    lines = [line for line in (run.stdout + run.stderr).splitlines()
             if line.strip() and "Validation was successful" not in line
             # The reverse-DNS id keeps the desktop entry's capital letter.
             and "cid-contains-uppercase-letter" not in line]
    if run.returncode != 0 or lines:
        failures.append(f"{command[0]}: exit {run.returncode}: " + " | ".join(lines))


validate(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
validate(["desktop-file-validate", desktop])

root = ET.parse(metainfo).getroot()
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(desktop)
section = entry["Desktop Entry"]

app_id = root.findtext("id")
if root.findtext("launchable[@type='desktop-id']") != os.path.basename(desktop):
    failures.append("the launchable is not the desktop entry " + os.path.basename(desktop))
if section.get("Icon") != app_id:
    failures.append(f"the desktop entry's icon {section.get('Icon')} is not {app_id}")

releases = [r.get("version") for r in root.findall("releases/release")]
if not releases or releases[0] != version:
    failures.append(f"the newest release is {releases[:1]}, the project is {version}")

binaries = sorted(b.text for b in root.findall("provides/binary"))
if binaries != ["imprimo", "imprimo-cli"]:
    failures.append(f"provides binaries {binaries}")
if section.get("Exec", "").split()[0] not in binaries:
    failures.append("the desktop entry runs " + section.get("Exec", ""))
mediatypes = sorted(m.text for m in root.findall("provides/mediatype"))
desktop_types = sorted(t for t in section.get("MimeType", "").split(";") if t)
if mediatypes != desktop_types or len(mediatypes) != 9:
    failures.append(f"mediatypes {mediatypes}, desktop entry {desktop_types}")

if root.findtext("project_license") != "GPL-3.0-or-later":
    failures.append(f"project_license {root.findtext('project_license')}")

if root.find("content_rating[@type='oars-1.1']") is None:
    failures.append("no OARS content rating")

# Each screenshot is a picture of docs/, with its real size.
shots = root.findall("screenshots/screenshot/image")
if not shots or root.find("screenshots/screenshot[@type='default']") is None:
    failures.append("no default screenshot")
for image in shots:
    url = image.text.strip()
    path = os.path.join(source, "docs", os.path.basename(url))
    if not url.startswith("https://") or not os.path.exists(path):
        failures.append(f"screenshot {url} is not a picture of docs/ over https")
        continue
    with open(path, "rb") as f:
        width, height = struct.unpack(">II", f.read(24)[16:24])
    if (image.get("width"), image.get("height")) != (str(width), str(height)):
        failures.append(f"{url}: {image.get('width')}x{image.get('height')}, the file is {width}x{height}")

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
if failures:
    sys.exit(1)
print(f"metainfo: all checks passed ({len(shots)} screenshots)")
