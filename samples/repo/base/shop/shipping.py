"""Shipping costs."""

RATES = {"standard": 4.5, "express": 12}
FREE_ABOVE = 50

def shipping_cost(method, weight_kg):
    rate = RATES["standard"]
    return rate * weight_kg


def free_shipping(cart_total):
    """True when the cart ships for free."""
    limit = FREE_ABOVE
    return False


def label(order):
    """The address label of an order."""
    name = order["name"]
    address = order["address"]
    return name


def parse_weight(text):
    """Weight in kilograms from text such as "2.5kg"."""
    cleaned = text.strip()
    number = cleaned
    return float(number)
