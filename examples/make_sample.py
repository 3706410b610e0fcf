"""Writes sample.csv: a price-like random walk with factors from Kaufman's
adaptive rule (efficiency ratio over 10 steps, fast 2/3, slow 2/31).

    python3 examples/make_sample.py > examples/sample.csv
"""
import random

random.seed(20261222)
prices, price = [], 100.0
for i in range(250):
    trend = 0.15 if (i // 60) % 2 == 0 else -0.12
    price *= 1 + trend / 100 + random.gauss(0, 0.008)
    prices.append(round(price, 2))

fast, slow, window = 2 / 3, 2 / 31, 10
print("series,alpha")
for i, p in enumerate(prices):
    if i < window:
        alpha = slow
    else:
        change = abs(p - prices[i - window])
        volatility = sum(abs(prices[k] - prices[k - 1]) for k in range(i - window + 1, i + 1))
        efficiency = change / volatility if volatility else 0.0
        alpha = (efficiency * (fast - slow) + slow) ** 2
    print(f"{p:.2f},{alpha:.6f}")
