"""Turns Google Benchmark JSON (with repetitions) into the README's table:
median ns per element of each loop and the ratio of Trelvane to the floor,
all from one run."""
import json
import sys

data = json.load(open(sys.argv[1]))
median = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b

lengths = ["1", "16", "256", "4096", "1048576", "16777216"]
print("| length | Trelvane ns/elem | floor ns/elem | ratio | all-double ns/elem | all-float ns/elem |")
print("|---:|---:|---:|---:|---:|---:|")
for n in lengths:
    row = [median.get(f"BM_{k}/{n}") for k in ("Trelvane", "Floor", "AllDouble", "AllFloat")]
    if None in row:
        continue
    ns = [r["per_elem"] * 1e9 for r in row]
    print(f"| {n} | {ns[0]:.3f} | {ns[1]:.3f} | {ns[0] / ns[1]:.3f} | {ns[2]:.3f} | {ns[3]:.3f} |")
print()
print("| threads | total Melem/s | per thread Melem/s |")
print("|---:|---:|---:|")
for t in (1, 2, 4, 8):
    b = median.get(f"BM_Threads/1048576/real_time/threads:{t}")
    if b:
        rate = b["items_per_second"] / 1e6
        print(f"| {t} | {rate:.0f} | {rate / t:.0f} |")
