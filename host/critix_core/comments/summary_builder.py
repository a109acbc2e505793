"""Stand-in for the core library's review-summary builder
(critix_core.comments.summary_builder): the intent-drift block."""


def _render_drift_block(result):
    """The lines of the drift block for one DriftResult, in print order."""
    if result.na:
        head = "🧭 INTENT DRIFT — N/A  (intent quality: %s)" % result.intent_quality
    elif result.drift_score is None:
        head = "🧭 INTENT DRIFT — not scored  (intent quality: %s)" % result.intent_quality
    else:
        head = "🧭 INTENT DRIFT — score %.2f  (intent quality: %s)" % (result.drift_score, result.intent_quality)
    lines = ["", head]
    for item in result.per_ac:
        lines.append("   %-5s %-12s %s" % (item["ac_id"], item["verdict"], item["evidence"]))
    if result.summary:
        lines.append("   Summary: " + result.summary)
    if result.intent_quality_coaching:
        lines.append("   Coaching: " + result.intent_quality_coaching)
    return lines
