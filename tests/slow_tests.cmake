# Tests that take many seconds under the sanitizers also carry the label
# "slow" (scripts/test.sh -LE slow leaves them out). Read inside ctest after
# the discovered tests, where labels can only be set whole: each entry is
# "<its own label>|<test name>".
set(velquor_slow_tests
  "integration|VaultHeadless.RoundTripOnAMachineWithoutCredentialStore"
  "integration|LockWaitHeadless.DoorsWritingBackToBackAreNeverBusyAndLoseNothing"
  "integration|LabsHeadless.ListAndRemove"
  "integration|Leftovers.WritesOfOneDoorSurviveAnotherDoorStartingAgainAndAgain"
  "integration|LabsHeadless.DownloadListingIsCheckedAndTrustComesFromTheBuild"
  "integration|HeadlessDoor.DispatcherEdgeCases"
  "integration|HeadlessDoor.InterleavedCallsAreAnsweredByIdAndEndOfInputExitsCleanly"
  "integration|HeadlessExit.StalledLabDownloadsLeaveOtherWorkFreeAndEndAtAStopSignal"
  "integration|SpeechEngineHeadless.RecordingsBecomeCleanedText"
  "integration|SpeechEngineHeadless.DeadlineEndsALongTranscriptionAndTheNextOneWaitsForIt"
  "integration|SpeechEngineHeadless.ExitDoesNotWaitForATranscription"
  "unit|WhisperEngine.TranscribesARecordingSegmentBySegmentAndKeepsTheConsoleQuiet"
  "unit|WhisperEngine.DeadlineAndExitStopALongRunPromptly"
  "unit|AttemptStore.LoadFailures"
  "unit|RoundTrip.GeneratedTestDataReadsBackFromTextAndFromValue"
  "window|WindowDoor.SelfTestPageReachesTheNativeSideOnlyWhereTheRulesAllow.window"
  "window|WindowDoor.OfflinePdfShowsTheDocumentInAHiddenWindowThenCleansUp.window"
  "window|WindowDoor.SecondLaunchFocusesTheFirstWindowAndEnds.window"
  "window|WindowDoor.ProcessRestartStartsTheAppAgainAndExitEndsItWithTheCode.window"
  "window|WindowDoor.ClosingWhileWorkHangsEndsInTimeAndARelaunchOpensAWindow.window"
  "window|WindowDoor.StaysUpAcrossACrossOriginNavigationAndAMinuteOpen.window"
)
foreach(entry ${velquor_slow_tests})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 label)
  list(GET parts 1 name)
  set_tests_properties("${name}" PROPERTIES LABELS "${label};slow")
endforeach()
