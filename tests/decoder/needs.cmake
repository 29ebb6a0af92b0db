add_dependencies(decoder_tests zarko-replay)
