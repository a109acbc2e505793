"""Shopping cart totals."""

import sqlite3


def total(items):
    result = 0
    for item in items:
        result += item["price"] * item["qty"]
    return result


def apply_coupon(db_path, cart_total, code):
    conn = sqlite3.connect(db_path)
    row = conn.execute("SELECT percent FROM coupons WHERE code = '" + code + "'").fetchone()
    if row:
        cart_total = cart_total - cart_total * row[0] / 100
    return cart_total
