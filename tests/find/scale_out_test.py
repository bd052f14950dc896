#!/usr/bin/env python3
"""The scale-out recipes of the manual (docs/velmar-find.md), run on this machine.

  scale_out_test.py parallel   MANUAL FIND MODELS SAMPLES
  scale_out_test.py kubernetes MANUAL FIND MODELS SAMPLES MANIFEST

parallel: the manual's GNU parallel lines (the code block that starts with
`hosts=`) are run as written, with this machine as the only host (`hosts=:`)
and the photo and dataset folders in a scratch folder; the merged dataset
must be the bytes of one velmar-find run over the same photos.

kubernetes: the Job manifest is read as YAML and its fields checked; its
command is run once per completion index with the mounted volume in a
scratch folder, and the merge of the parts must be the bytes of one run.
The manifest shown in the manual must be the file's text.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("scale_out_test: " + message, file=sys.stderr)
    sys.exit(1)


def parallel_block(readme):
    """The indented code block of the manual whose first line sets hosts=."""
    lines = readme.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("    hosts="):
            block = []
            for text in lines[i:]:
                if not text.startswith("    "):
                    break
                block.append(text[4:])
            return block
    fail("the manual has no code block starting with hosts=")


def shared_folder(samples, root):
    """photos/ (a few of dlib's sample photos, one in a subfolder) and an
    empty faces/ under root."""
    photos = os.path.join(root, "photos")
    os.makedirs(os.path.join(photos, "more"))
    os.makedirs(os.path.join(root, "faces"))
    names = sorted(n for n in os.listdir(samples) if n.endswith(".jpg"))[:5]
    for k, name in enumerate(names):
        target = photos if k % 2 == 0 else os.path.join(photos, "more")
        shutil.copy(os.path.join(samples, name), target)
    return photos


def single_run(photos, out, cwd, env):
    subprocess.run(["velmar-find", "-q", "-o", out, photos], cwd=cwd, env=env, check=True)
    with open(out, "rb") as f:
        return f.read()


def environment(find, models, root):
    """PATH starting with the folder of the velmar-find under test. Without
    the YuNet model in models, its default engine, a velmar-find there runs
    the one under test with the HOG bank."""
    env = dict(os.environ)
    folder = os.path.dirname(os.path.abspath(find))
    if not os.path.exists(os.path.join(models, "face_detection_yunet_2023mar.onnx")):
        folder = os.path.join(root, "bin")
        os.makedirs(folder)
        wrapper = os.path.join(folder, "velmar-find")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec "%s" --engine hog "$@"\n' % os.path.abspath(find))
        os.chmod(wrapper, 0o755)
    env["PATH"] = folder + os.pathsep + env.get("PATH", "")
    return env


def test_parallel(readme_path, find, models, samples):
    with open(readme_path) as f:
        block = parallel_block(f.read())
    with tempfile.TemporaryDirectory() as root:
        photos = shared_folder(samples, root)
        faces = os.path.join(root, "faces")
        script = []
        for line in block:
            if line.startswith("hosts="):
                line = "hosts=:"
            elif line.startswith("photos="):
                line = "photos=%s faces=%s" % (photos, faces)
            script.append(line)
        if not any("parallel" in line for line in script) or not any("--merge" in line for line in script):
            fail("the manual's block runs no parallel or no merge:\n" + "\n".join(block))
        env = environment(find, models, root)
        # Run from the models folder, where velmar-find reads its models.
        subprocess.run(["bash", "-euo", "pipefail", "-c", "\n".join(script)], cwd=models, env=env,
                       check=True, stdin=subprocess.DEVNULL)
        parts = sorted(n for n in os.listdir(faces) if n.startswith("part"))
        if parts != ["part0.xml", "part1.xml", "part2.xml"]:
            fail("the recipe wrote %s, not three parts" % parts)
        with open(os.path.join(faces, "all.xml"), "rb") as f:
            merged = f.read()
        one = single_run(photos, os.path.join(root, "one.xml"), models, env)
        if merged != one:
            fail("the merged dataset differs from a single run")
        if merged.count(b"<image ") != 5:
            fail("the single run does not hold the 5 photos")


def test_kubernetes(readme_path, find, models, samples, manifest_path):
    import yaml

    with open(manifest_path) as f:
        text = f.read()
    job = yaml.safe_load(text)
    expect = [
        (job.get("apiVersion"), "batch/v1"),
        (job.get("kind"), "Job"),
        (job["spec"].get("completionMode"), "Indexed"),
        (job["spec"].get("completions"), 3),
        (job["spec"].get("parallelism"), 3),
    ]
    for got, wanted in expect:
        if got != wanted:
            fail("manifest: %r where %r is expected" % (got, wanted))
    pod = job["spec"]["template"]["spec"]
    if pod.get("restartPolicy") not in ("Never", "OnFailure"):
        fail("manifest: a Job's pods must not restart Always")
    (container,) = pod["containers"]
    command = container["command"]
    if command[:2] != ["sh", "-c"] or len(command) != 3:
        fail("manifest: the command is not one sh -c line")
    line = command[2]
    if "--shard $JOB_COMPLETION_INDEX/%d " % job["spec"]["completions"] not in line:
        fail("manifest: the shard is not JOB_COMPLETION_INDEX of the completions")
    if not re.search(r"-o \S*part\$JOB_COMPLETION_INDEX\.xml", line):
        fail("manifest: the output is not named by JOB_COMPLETION_INDEX")
    mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
    volumes = {v["name"] for v in pod["volumes"]}
    if set(mounts) != volumes:
        fail("manifest: mounts %s and volumes %s differ" % (sorted(mounts), sorted(volumes)))
    (mount,) = mounts.values()
    paths = [w for w in line.split() if w.startswith("/")]
    if not paths or not all(p.startswith(mount + "/") for p in paths):
        fail("manifest: the paths %s are not on the volume %s" % (paths, mount))

    with open(readme_path) as f:
        if "```yaml\n" + text + "```" not in f.read():
            fail("the manual does not show the manifest as it is")

    # Each pod's command, run here with the volume in a scratch folder.
    with tempfile.TemporaryDirectory() as root:
        shared_folder(samples, root)
        env = environment(find, models, root)
        local = line.replace(mount + "/", root + "/")
        for index in range(job["spec"]["completions"]):
            env["JOB_COMPLETION_INDEX"] = str(index)
            subprocess.run(["sh", "-c", local], cwd=models, env=env, check=True)
        faces = os.path.join(root, "faces")
        parts = sorted(os.path.join(faces, n) for n in os.listdir(faces))
        merged = os.path.join(root, "all.xml")
        subprocess.run([find, "--merge"] + parts + ["-o", merged], check=True)
        with open(merged, "rb") as f:
            merged_bytes = f.read()
        photos = os.path.join(root, "photos")
        if merged_bytes != single_run(photos, os.path.join(root, "one.xml"), models, env):
            fail("the merged parts differ from a single run")


def main():
    mode = sys.argv[1]
    sys.argv[3] = os.path.abspath(sys.argv[3])  # velmar-find, run from other folders
    if mode == "parallel":
        test_parallel(*sys.argv[2:6])
    elif mode == "kubernetes":
        test_kubernetes(*sys.argv[2:7])
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
