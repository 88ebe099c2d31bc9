# Audio fixtures made at build time with sox, lame and twolame into <build>/fixtures/audio:
# short tones in PCM, MS ADPCM, MPEG layer III and layer II. The audio tests depend on them.
find_program(KIV_SOX sox)
find_program(KIV_LAME lame)
find_program(KIV_TWOLAME twolame)
set(kiv_audio_dir ${CMAKE_BINARY_DIR}/fixtures/audio)
set(kiv_audio_outputs)
if(KIV_SOX)
    # name, then the sox output options and the synth effect arguments
    set(kiv_sox_fixtures
        "adpcm_mono.wav|-r 22050 -c 1 -e ms-adpcm|synth 0.7 sine 1000 vol 0.5"
        "adpcm_stereo.wav|-r 44100 -c 2 -e ms-adpcm|synth 0.6 sine 440 sine 1000 vol 0.5"
        "pcm16_stereo.wav|-r 44100 -c 2 -b 16 -e signed-integer|synth 0.5 sine 1000 vol 0.5"
        "pcm8_mono.wav|-r 11025 -c 1 -b 8 -e unsigned-integer|synth 0.5 sine 1000 vol 0.5"
        "long_stereo.wav|-r 44100 -c 2 -b 16 -e signed-integer|synth 10 sine 300-3000 vol 0.5")
    foreach(entry ${kiv_sox_fixtures})
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 name)
        list(GET parts 1 options)
        list(GET parts 2 effect)
        separate_arguments(options UNIX_COMMAND "${options}")
        separate_arguments(effect UNIX_COMMAND "${effect}")
        add_custom_command(OUTPUT ${kiv_audio_dir}/${name}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${kiv_audio_dir}
            COMMAND ${KIV_SOX} -q -D -R -n ${options} ${kiv_audio_dir}/${name} ${effect}
            VERBATIM)
        list(APPEND kiv_audio_outputs ${kiv_audio_dir}/${name})
    endforeach()
    # sox's own decoding of the ADPCM tones, the reference the project's decoder must match.
    foreach(name adpcm_mono adpcm_stereo)
        add_custom_command(OUTPUT ${kiv_audio_dir}/${name}.raw
            COMMAND ${KIV_SOX} -q -D -R ${kiv_audio_dir}/${name}.wav -t raw -e signed-integer -b 16
                    ${kiv_audio_dir}/${name}.raw
            DEPENDS ${kiv_audio_dir}/${name}.wav
            VERBATIM)
        list(APPEND kiv_audio_outputs ${kiv_audio_dir}/${name}.raw)
    endforeach()
    if(KIV_LAME)
        add_custom_command(OUTPUT ${kiv_audio_dir}/tone_cbr.mp3 ${kiv_audio_dir}/tone_vbr.mp3
            COMMAND ${KIV_LAME} --quiet -b 128 --cbr ${kiv_audio_dir}/pcm16_stereo.wav
                    ${kiv_audio_dir}/tone_cbr.mp3
            COMMAND ${KIV_LAME} --quiet -V 4 ${kiv_audio_dir}/pcm16_stereo.wav
                    ${kiv_audio_dir}/tone_vbr.mp3
            DEPENDS ${kiv_audio_dir}/pcm16_stereo.wav
            VERBATIM)
        list(APPEND kiv_audio_outputs ${kiv_audio_dir}/tone_cbr.mp3 ${kiv_audio_dir}/tone_vbr.mp3)
        # Ten seconds for the benchmarks, where decoding rather than set-up dominates.
        add_custom_command(OUTPUT ${kiv_audio_dir}/long.mp3
            COMMAND ${KIV_LAME} --quiet -b 192 --cbr ${kiv_audio_dir}/long_stereo.wav
                    ${kiv_audio_dir}/long.mp3
            DEPENDS ${kiv_audio_dir}/long_stereo.wav
            VERBATIM)
        list(APPEND kiv_audio_outputs ${kiv_audio_dir}/long.mp3)
    endif()
    if(KIV_TWOLAME)
        add_custom_command(OUTPUT ${kiv_audio_dir}/tone.mp2
            COMMAND ${KIV_TWOLAME} --quiet -b 192 ${kiv_audio_dir}/pcm16_stereo.wav
                    ${kiv_audio_dir}/tone.mp2
            DEPENDS ${kiv_audio_dir}/pcm16_stereo.wav
            VERBATIM)
        list(APPEND kiv_audio_outputs ${kiv_audio_dir}/tone.mp2)
    endif()
endif()
add_custom_target(kiv_audio_fixtures DEPENDS ${kiv_audio_outputs})

# Every test and benchmark of the audio units needs the fixtures.
function(kiv_audio_tests_need_fixtures)
    foreach(t AdpcmConverter_test MediaInfo_test MpegConverter_test AdpcmConverter_bench
              MpegConverter_bench)
        if(TARGET ${t})
            add_dependencies(${t} kiv_audio_fixtures)
            target_compile_definitions(${t} PRIVATE KIV_AUDIO_FIXTURES="${kiv_audio_dir}")
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kiv_audio_tests_need_fixtures)
