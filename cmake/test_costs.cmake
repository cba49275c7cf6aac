# Read by ctest for each test binary once it has listed the binary's cases
# (kovra_test_costs in KovraComponent.cmake), with kovra_test_binary and
# kovra_listed_tests set. The suites whose cases are known to take long get
# a COST: ctest starts the costliest tests first, and a run with no timings
# of its own (a fresh clone; later runs use the times they measured) would
# otherwise find them at the end of its queue and end on a few long cases
# running alone. The figures are each suite's mean seconds per case on a busy
# eight-core machine; only their order matters. A suite missing here only
# starts later.
set(kovra_costs_checkpoint-store_tests
  "CapsuleCreate" 14
)
set(kovra_costs_git-engine-facade_tests
  "HistoryStreamsTest" 44
  "Places/HistoryStreamsConfig" 36
)
set(kovra_costs_git-engine_tests
  "SubmoduleStatusLine" 15
  "ParserFuzz" 15
)
set(kovra_costs_git-native-adapter_tests
  "UnreadableConfiguration" 61
  "Operations/AutomaticUpkeep" 36
  "Submodules" 28
  "Sources/BigDiffs" 19
  "AutomaticUpkeep" 17
  "IndexComparison" 15
  "LfsStatusTest" 14
)
set(kovra_costs_operation-orchestrator_tests
  "ScopedCheckpoint" 55
  "Faults/CancelHalfway" 55
  "Undo/DiscardOfAwkwardPaths" 51
  "Restores/RestoreOwnCheckpoint" 51
  "RestoreChainBase" 50
  "Cases/UndoOfAStash" 50
  "Faults/RollbackLeavesNothing" 50
  "Operations/UndoAfterCleanup" 50
  "Changes/HardResetAfterAnOutsideChange" 48
  "Runs/CommitBesideAHardReset" 46
  "Undo/UndoToAnOperationInProgress" 46
  "ResultMoves" 45
  "UndoRunChecks" 45
  "Operations/UndoByRollback" 44
  "Undo/RollbackAfterOutsideRefs" 44
  "Undo/UndoOfAStoppedOperation" 44
  "Operations/UndoByRestore" 43
  "HardResetOverWorkInTheWay" 42
  "Runs/FailedCheckAfterTheRun" 42
  "Undo/SwitchCheckpoint" 42
  "Faults/FileAndFolderInTheTargetsWay" 41
  "RestoreOwnCheckpoint" 40
  "Undo/HardResetOverWorkInTheWay" 40
  "HardResetWithNothingChanged" 39
  "DiscardOfAwkwardPaths" 39
  "Faults/IgnoredFileTheTargetTracks" 39
  "Faults/TamperedCheckpoint" 38
  "RestoreRefs" 38
  "Runs/IntentToAddDiscard" 38
  "Undo/UndoAfterALaterMove" 38
  "RestorePatches" 38
  "Deletions/LossGuard" 37
  "Commits/CommitOutcome" 37
  "FlightEventRestore" 35
  "HardResetOverWorkInTheWay/StagingWhileTheCheckpointReads" 34
  "RestoreUntracked" 33
  "UndoFaults" 30
  "RestoreRefusals" 29
  "UndoAfterCleanup" 29
  "TargetLookup" 28
  "RestoreChain" 27
  "RestoreJournal" 27
  "Cases/UndoLineEndings" 26
  "HardResetWithAChangeJustBeforeItsCheckpoint" 25
  "SwitchChecks" 25
  "Faults/LateWorkBeforeAHardReset" 25
  "Table/ProposedInverse" 25
  "Switch/SwitchAfterOutsideChange" 25
  "UndoAfterALaterMove" 24
  "RestoreComplete" 23
  "AllTypes/Refusals" 23
  "LossGuardAtExecution" 22
  "RestoreIndex" 22
  "UndoToAnOperationInProgress" 22
  "UndoOfAStashPop" 22
  "Types/NotUndoable" 21
  "PolicyFacts" 20
  "AllTypes/PlanTable" 20
  "PlanLookupCost" 18
  "CommitLifecycleCost" 17
  "Rollback" 17
  "ForcePush" 16
  "KnownReadingsTest" 16
  "RepoSnapshotPaths" 15
  "Scenarios" 15
  "RepoSnapshotBranch" 14
  "PolicyFactsUpstream" 13
  "Cases/PreviewCommitNames" 13
  "StagingLifecycleCost" 12
)

if(DEFINED kovra_costs_${kovra_test_binary})
  set(kovra_table ${kovra_costs_${kovra_test_binary}})
  list(LENGTH kovra_table kovra_length)
  math(EXPR kovra_last "${kovra_length} - 1")
  foreach(kovra_at RANGE 0 ${kovra_last} 2)
    math(EXPR kovra_next "${kovra_at} + 1")
    list(GET kovra_table ${kovra_at} kovra_suite)
    list(GET kovra_table ${kovra_next} kovra_cost)
    set("kovra_cost_of_${kovra_suite}" ${kovra_cost})
  endforeach()
  # A case's suite is its name up to the first dot ("Prefix/Suite" for a
  # table of cases).
  foreach(kovra_test IN LISTS kovra_listed_tests)
    string(FIND "${kovra_test}" "." kovra_dot)
    string(SUBSTRING "${kovra_test}" 0 ${kovra_dot} kovra_suite)
    if(DEFINED "kovra_cost_of_${kovra_suite}")
      set_tests_properties("${kovra_test}" PROPERTIES COST ${kovra_cost_of_${kovra_suite}})
    endif()
  endforeach()
endif()
