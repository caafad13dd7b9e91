set(QUORVANTA_PRODUCT_DOMAIN "quorvanta.example" CACHE STRING "Product domain; secure hosts under it may call commands")
set(QUORVANTA_WEB_APP_URL "https://app.quorvanta.example/" CACHE STRING "Address the main window opens")
set(QUORVANTA_DEV_URL "https://dev.quorvanta.example:3000/" CACHE STRING "Development address admitted by the access tables")
set(QUORVANTA_IDENTIFIER "example.quorvanta" CACHE STRING "Application identifier")
# The release manifest is not set here: it is "/update-metadata.json" on the
# web application's host.
set(QUORVANTA_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjUzNkY4OUFBQkY1RkI1MApSV1JRKy9Xcm12ZzI5U2FyLzUzLzFvTDIzNGVVOWJHSllZMEdNN0l2RzhQaFVKR1dVK1BCcDNoQwo=" CACHE STRING "minisign public key for update signatures")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.hpp.in ${CMAKE_BINARY_DIR}/context/deployment.hpp @ONLY)
