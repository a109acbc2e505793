"""Stand-in for the core library's pipeline assembly (critix_core.core.pipeline):
the canonical order of the consolidation post-processor chain."""

from critix_core.comments.consolidator import NoOpSuggestionDropper, UnanchoredFindingExtractor


def build_consolidation_postprocessors(*, dorvo_post_processor, orphan_guard_post_processor, summary_sink):
    """The stages in the order they run: no-op suggestions go first so the
    verifier never spends a call on them; the orphan guard runs on the
    verified anchors; what cannot be anchored ends in `summary_sink`."""
    return [NoOpSuggestionDropper(), dorvo_post_processor, orphan_guard_post_processor,
            UnanchoredFindingExtractor(summary_sink)]
