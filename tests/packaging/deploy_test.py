#!/usr/bin/python3
"""The Kubernetes Indexed Job manifest: its structure, read with a YAML
parser, and its shard script run here for every completion index over a
generated volume, with the real imprimo-cli.

    deploy_test.py MANIFEST IMPRIMO_CLI VERSION
"""
import os
import shutil
import subprocess
import sys
import tempfile

import yaml

manifest, cli, version = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
here = os.path.dirname(os.path.realpath(__file__))
failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
    return condition


with open(manifest) as f:
    documents = [d for d in yaml.safe_load_all(f) if d is not None]
expect(len(documents) == 1, f"{len(documents)} documents, expected one Job")
job = documents[0]
expect(job.get("apiVersion") == "batch/v1" and job.get("kind") == "Job", "not a batch/v1 Job")
spec = job["spec"]
completions = spec.get("completions")
expect(spec.get("completionMode") == "Indexed", "completionMode is not Indexed")
expect(isinstance(completions, int) and completions >= 1, "completions is not a positive number")
expect(1 <= spec.get("parallelism", 1) <= completions, "parallelism outside 1..completions")
pod = spec["template"]["spec"]
expect(pod.get("restartPolicy") in ("Never", "OnFailure"), "a Job's pods need restartPolicy Never or OnFailure")
expect(len(pod["containers"]) == 1, "expected one container")
container = pod["containers"][0]
expect(container.get("image") == f"imprimo:{version}", f"image {container.get('image')}, expected imprimo:{version}")

env = {e["name"]: e for e in container.get("env", [])}
expect("IMPRIMO_KEY" not in env, "the key must come from a file, not IMPRIMO_KEY")
expect(all("value" in e for e in env.values()), "unexpected env sources")
values = {name: e["value"] for name, e in env.items()}
expect(values.get("SHARDS") == str(completions), f"SHARDS {values.get('SHARDS')} differs from completions {completions}")

# Volumes: the photos from a claim, the key from a Secret, read-only, and the
# key file inside that mount.
volumes = {v["name"]: v for v in pod.get("volumes", [])}
mounts = {m["name"]: m for m in container.get("volumeMounts", [])}
secrets = [name for name, v in volumes.items() if "secret" in v]
claims = [name for name, v in volumes.items() if "persistentVolumeClaim" in v]
if expect(len(secrets) == 1 and len(claims) == 1, "expected one Secret volume and one claim"):
    key_mount = mounts.get(secrets[0], {})
    expect(key_mount.get("readOnly") is True, "the key is not mounted read-only")
    expect(values.get("KEY_FILE", "").startswith(key_mount.get("mountPath", "?") + "/"),
           "KEY_FILE is not inside the Secret's mount")
    mode = volumes[secrets[0]]["secret"].get("defaultMode", 0o644)
    expect(mode & 0o007 == 0, f"the key file is readable by others (mode {mode:o})")
    expect(mounts.get(claims[0], {}).get("mountPath") == values.get("DATA"), "DATA is not the claim's mount")

command = container.get("command", []) + container.get("args", [])
expect(command[:2] == ["/bin/sh", "-c"] and len(command) == 3, "expected /bin/sh -c SCRIPT")
script = command[-1]
expect("--key-file" in script and "JOB_COMPLETION_INDEX" in script, "the script does not read the key file or the index")

# Run the script for every index on a generated volume: the shards cover the
# list exactly once, a damaged photo fails only its own index, a name with a
# newline goes through, and the marks verify with the key file. Then lists
# that would lose or misplace a photo: every index refuses them before
# anything is written.
with tempfile.TemporaryDirectory() as work:
    data = os.path.join(work, "data")
    names = ["beach/day one", "beach/day two", "city/night", "city/noon", "harbour", "market",
             "portrait", "snow/hill", "snow/lake", "tower", "zoo", "two\nlines", "v1.2/tower"]
    subprocess.run(["/usr/bin/python3", os.path.join(here, "demo_photos.py"), os.path.join(data, "photos")] + names,
                   check=True)
    os.rename(os.path.join(data, "photos", "mark.bmp"), os.path.join(data, "mark.bmp"))
    with open(os.path.join(data, "photos", "damaged.bmp"), "wb") as f:
        f.write(b"BM not an image")
    listed = [n + ".bmp" for n in names[:6]] + ["damaged.bmp"] + [n + ".bmp" for n in names[6:]]
    def write_list(entries):
        with open(os.path.join(data, "photos.list"), "wb") as f:
            f.write(b"".join(e.encode() + b"\0" for e in entries) + b"\0")

    write_list(listed)
    key = os.path.join(work, "secret", "key")
    os.makedirs(os.path.dirname(key))
    with open(key, "w") as f:
        f.write("shard key 2026\n")
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir)
    os.symlink(cli, os.path.join(bindir, "imprimo-cli"))

    def run_index(index):
        run_env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"], DATA=data, KEY_FILE=key,
                       SHARDS=values.get("SHARDS", ""), JOB_COMPLETION_INDEX=str(index))
        return subprocess.run(["/bin/sh", "-c", script], env=run_env, capture_output=True, text=True)

    def files():
        return {os.path.join(d, n) for d, _, fs in os.walk(data) for n in fs}

    written = {}
    for index in range(completions):
        before = files()
        run = run_index(index)
        after = files()
        mine = [p for i, p in enumerate(listed) if i % completions == index]
        expect(run.returncode == (1 if "damaged.bmp" in mine else 0),
               f"index {index} ({mine}) exited {run.returncode}: {run.stderr}")
        for path in after - before:
            written.setdefault(os.path.relpath(path, os.path.join(data, "marked")), []).append(index)
        for photo in mine:
            if photo != "damaged.bmp":
                expect(os.path.splitext(photo)[0] + ".png" in written, f"index {index} did not mark {photo}")
    expected = sorted(n + ".png" for n in names)
    expect(sorted(written) == expected, f"outputs {sorted(written)}")
    expect(all(len(i) == 1 for i in written.values()), f"a photo was marked by several indices: {written}")

    verify = subprocess.run([cli, "extract", "--original", os.path.join(data, "photos", "city/night.bmp"),
                             "--watermark", os.path.join(data, "mark.bmp"), "--key-file", key,
                             os.path.join(data, "marked", "city/night.png")], capture_output=True, text=True)
    expect(verify.returncode == 0, f"the mark does not verify: {verify.stdout}{verify.stderr}")

    # Outputs that would clash (one stem, two formats), and paths that leave
    # photos/: refused by every index, naming the inputs, nothing written.
    shutil.copy(os.path.join(data, "photos", "harbour.bmp"), os.path.join(data, "photos", "harbour.png"))
    bad_lists = [
        (["tower.bmp", "harbour.bmp", "harbour.png"], "harbour.bmp and harbour.png would both be written"),
        (["tower.bmp", "../mark.bmp"], "../mark.bmp: the path leaves photos/"),
        (["tower.bmp", os.path.join(data, "mark.bmp")], "mark.bmp: the path leaves photos/"),
    ]
    for entries, message in bad_lists:
        write_list(entries)
        shutil.rmtree(os.path.join(data, "marked"), ignore_errors=True)
        for index in range(completions):
            before = files()
            run = run_index(index)
            expect(run.returncode != 0, f"{entries}: index {index} exited 0")
            expect(message in run.stderr, f"{entries}: index {index} said {run.stderr!r}")
            expect(files() == before, f"{entries}: index {index} wrote {files() - before}")

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
if failures:
    sys.exit(1)
print(f"k8s manifest: Indexed Job of {completions} shards checked, {len(written)} photos marked once each")
